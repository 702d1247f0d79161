import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from 'react';

// Open modal panels, oldest first. The newest one owns the keyboard; the window's shortcuts
// stand still while any is open, since they would act on the screen behind it.
const openPanels: HTMLElement[] = [];

/** Whether a modal dialog or the collection palette is open. */
export function isModalOpen(): boolean {
  return openPanels.length > 0;
}

// The key press being dispatched right now, if any. A panel that a key closes (Enter on a
// palette entry, Escape) hands the focus back in the middle of that press; the rest of it
// (the keypress that activates a button, the keyup that activates one by Space, the repeats
// of a held key) would then act on the control behind, so it is swallowed.
let keyInDispatch: globalThis.KeyboardEvent | null = null;
if (typeof window !== 'undefined') {
  window.addEventListener(
    'keydown',
    (event) => {
      keyInDispatch = event;
      // A task runs only after the whole dispatch, whoever stops the event on its way.
      setTimeout(() => {
        if (keyInDispatch === event) keyInDispatch = null;
      }, 0);
    },
    true,
  );
}

function swallowRestOfPress(press: globalThis.KeyboardEvent) {
  const same = (event: globalThis.KeyboardEvent) => event.key === press.key && event.code === press.code;
  const stop = () => {
    window.removeEventListener('keydown', onKey, true);
    window.removeEventListener('keypress', onKey, true);
    window.removeEventListener('keyup', onKey, true);
    window.removeEventListener('blur', stop);
  };
  function onKey(event: globalThis.KeyboardEvent) {
    // A fresh press, of this key or another, is the user's next action.
    if (event.type === 'keydown' && (!event.repeat || !same(event))) return stop();
    if (!same(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (event.type === 'keyup') stop();
  }
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('keypress', onKey, true);
  window.addEventListener('keyup', onKey, true);
  window.addEventListener('blur', stop);
}

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]',
  '[contenteditable="true"]',
].join(',');

/** The elements Tab stops at inside `panel`, in document order; a radio group counts once. */
export function tabStops(panel: HTMLElement): HTMLElement[] {
  // Without layout (a test's document) nothing has boxes, so only the markup decides.
  const laidOut = panel.getClientRects().length > 0;
  const groups = new Set<string>();
  return Array.from(panel.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((element) => {
    if (element.tabIndex < 0 || element.closest('[inert], [hidden], fieldset[disabled]')) return false;
    if (laidOut && element.getClientRects().length === 0) return false;
    if (element instanceof HTMLInputElement && element.type === 'radio' && element.name) {
      const group = Array.from(panel.querySelectorAll<HTMLInputElement>('input[type="radio"]')).filter(
        (radio) => radio.name === element.name,
      );
      const stop = group.find((radio) => radio.checked) ?? group[0];
      if (stop !== element || groups.has(element.name)) return false;
      groups.add(element.name);
    }
    return true;
  });
}

export interface ModalFrameProps {
  children: ReactNode;
  /** The layer over the window: colour, stacking level, and where it puts the panel. */
  className: string;
  /** The panel; it should keep itself within the layer (a maximum height) so that it fits the window. */
  panelClassName: string;
  role?: 'dialog' | 'alertdialog';
  'aria-label'?: string;
  'aria-labelledby'?: string;
  'aria-describedby'?: string;
  /** Escape anywhere in the panel; without it the key is left to the panel's own controls. */
  onEscape?: () => void;
  /** A pointer press on the layer outside the panel; without it such a press does nothing. */
  onBackdropPress?: () => void;
  backdropTestId?: string;
  /**
   * Where the focus goes on closing, when not to the element that had it at opening: that
   * element may be gone by then (an item of a menu that has closed).
   */
  returnFocusTo?: () => HTMLElement | null | undefined;
}

/**
 * A modal panel over the whole window. While it is open Tab and Shift+Tab go round its own
 * controls, the focus starts inside it (on an element marked `data-autofocus`, else on the
 * panel itself) and goes back on closing to where it was before. Whether Escape or a press
 * on the layer closes it is each dialog's own rule, so both are left to the caller.
 */
export function ModalFrame({
  children,
  className,
  panelClassName,
  role = 'dialog',
  onEscape,
  onBackdropPress,
  backdropTestId,
  returnFocusTo,
  ...labels
}: ModalFrameProps) {
  const panelRef = useRef<HTMLDivElement>(null);
  // Taken while rendering, before any effect below the frame (an input that focuses itself)
  // has moved the focus.
  const [returnTo] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  const returnFocusRef = useRef(returnFocusTo);
  returnFocusRef.current = returnFocusTo;

  useEffect(() => {
    const panel = panelRef.current;
    if (!panel) return;
    openPanels.push(panel);
    if (!panel.contains(document.activeElement)) {
      (panel.querySelector<HTMLElement>('[data-autofocus]') ?? panel).focus();
    }
    // Whatever moves the focus onto the page behind the panel (a script, a stray click) loses
    // it to the panel. Layers outside the page's root, such as an editor's context menu, are
    // the panel's own helpers and keep it.
    const behind = document.getElementById('root') ?? document.body;
    const onFocusIn = (event: FocusEvent) => {
      if (openPanels[openPanels.length - 1] !== panel || !(event.target instanceof Node)) return;
      if (behind.contains(event.target) && !panel.contains(event.target)) (tabStops(panel)[0] ?? panel).focus();
    };
    document.addEventListener('focusin', onFocusIn);
    return () => {
      document.removeEventListener('focusin', onFocusIn);
      openPanels.splice(openPanels.indexOf(panel), 1);
      const active = document.activeElement;
      const focusLeftWithPanel = !active || active === document.body || panel.contains(active);
      const target = returnFocusRef.current?.() ?? returnTo;
      if (focusLeftWithPanel && target?.isConnected) {
        if (keyInDispatch) swallowRestOfPress(keyInDispatch);
        target.focus();
      }
    };
  }, [returnTo]);

  const handleKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const panel = panelRef.current;
    // An editor inside that takes Tab for itself (indenting) has already claimed the key.
    if (!panel || event.defaultPrevented || openPanels[openPanels.length - 1] !== panel) return;
    if (event.key === 'Escape' && onEscape) {
      event.preventDefault();
      // The window's listeners must not see it: the key belongs to this panel alone.
      event.stopPropagation();
      onEscape();
      return;
    }
    if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
    const stops = tabStops(panel);
    const active = document.activeElement;
    const at = stops.indexOf(active as HTMLElement);
    let next: HTMLElement | undefined;
    if (stops.length === 0) next = panel;
    else if (at === -1) {
      // On the panel itself, go to an end; a control inside an editor is left to the browser,
      // and should that take the focus out, the focus guard brings it back.
      if (active === panel || !panel.contains(active)) next = event.shiftKey ? stops[stops.length - 1] : stops[0];
    } else if (event.shiftKey && at === 0) next = stops[stops.length - 1];
    else if (!event.shiftKey && at === stops.length - 1) next = stops[0];
    if (next) {
      event.preventDefault();
      next.focus();
    }
  };

  const handlePointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (onBackdropPress && event.target === event.currentTarget) onBackdropPress();
  };

  return (
    <div className={className} onPointerDown={handlePointerDown} data-testid={backdropTestId}>
      <div
        ref={panelRef}
        role={role}
        aria-modal="true"
        {...labels}
        tabIndex={-1}
        className={`${panelClassName} outline-none`}
        onKeyDown={handleKeyDown}
      >
        {children}
      </div>
    </div>
  );
}

import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { startAccountsLoad } from '../core/accountsLoad';
import { Root } from './Root';

// index.html asked for the stored accounts before this script arrived, so their answer is
// in or a moment away. The first rendering waits for it, so that the screen it decides is
// the first one drawn (a splash drawn just before the form holds the form up by a frame),
// but no longer than a person would notice.
const FIRST_RENDERING_WAIT_MS = 100;

function render() {
  const root = createRoot(document.getElementById('root')!);
  // Synchronous, so that what the start-up sequence decides from an answer already in is
  // committed before anything is drawn.
  flushSync(() =>
    root.render(
      <StrictMode>
        <Root />
      </StrictMode>,
    ),
  );
}

void Promise.race([startAccountsLoad(), new Promise((settle) => setTimeout(settle, FIRST_RENDERING_WAIT_MS))]).then(
  render,
);

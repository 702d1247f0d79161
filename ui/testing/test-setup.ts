import '@testing-library/jest-dom/vitest';
import { configure } from '@testing-library/react';

// `findBy…` and `waitFor` poll their condition; the library's one-second bound is too short
// for a loaded machine, where a render after an answer can take longer. Only a test that
// would fail anyway waits the longer bound out.
configure({ asyncUtilTimeout: 10_000 });

// Headless UI animates with the Web Animations API, which jsdom lacks.
if (!Element.prototype.getAnimations) {
  Element.prototype.getAnimations = () => [];
}

// jsdom's Blob has no text(); the web view's does, and the page reads dropped files with it.
if (!Blob.prototype.text) {
  Blob.prototype.text = function text(this: Blob) {
    return new Promise<string>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(reader.error);
      reader.readAsText(this);
    });
  };
}

// jsdom has no ResizeObserver; Headless UI's menus and listboxes create one to follow their
// anchor. Nothing is laid out under jsdom, so an observer that never reports is faithful.
if (typeof globalThis.ResizeObserver === 'undefined') {
  globalThis.ResizeObserver = class ResizeObserver {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
}

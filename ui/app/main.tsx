import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import '../assets/styles.css';
import { Root } from './Root';

// The first rendering runs now rather than in a later task, and with it the effects that
// ask for the stored accounts: their answer travels while the splash is being drawn.
const root = createRoot(document.getElementById('root')!);
flushSync(() =>
  root.render(
    <StrictMode>
      <Root />
    </StrictMode>,
  ),
);

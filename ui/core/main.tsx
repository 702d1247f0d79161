import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../assets/styles.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <div className="p-4">Quorvanta</div>
  </StrictMode>,
);

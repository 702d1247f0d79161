import '@testing-library/jest-dom/vitest';

// Headless UI animates with the Web Animations API, which jsdom lacks.
if (!Element.prototype.getAnimations) {
  Element.prototype.getAnimations = () => [];
}

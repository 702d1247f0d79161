/** @type {import('tailwindcss').Config} */
export default {
  content: ['./assets/index.html', './{app,core,connect,projects,browser,users}/**/*.{ts,tsx}'],
  theme: { extend: {} },
  plugins: [],
};

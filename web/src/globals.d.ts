// What the host puts on the page's window, and what the pages define for it
// to call.
interface OrvelloHostCalls {
  update?: (state: unknown) => void;
  change?: (change: unknown) => void;
  visibility?: (visible: unknown) => void;
  navigate?: (section: unknown) => void;
  selectDevice?: (id: unknown) => void;
  editDevice?: (id: unknown) => void;
}

interface Window {
  __ORVELLO_BOOT__?: unknown;
  __QUARROW_BOOT__?: unknown;
  orvello?: OrvelloHostCalls;
  orvelloRoom?: OrvelloHostCalls;
}

// Style sheets are bundled by esbuild into the page's one .css file.
declare module '*.css';

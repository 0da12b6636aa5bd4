// Builds the pages: one script and one style sheet per page, bundled by
// esbuild, next to the page files. The output holds only what the asset
// server serves as itself (.html, .js, .css).
//
//   node build.mjs [--out DIR]   the pages into DIR (default dist/)
//   node build.mjs --tests       the pages into test-build/Web and the Node
//                                tests into test-build/
import { build } from 'esbuild';
import { cpSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

// Page script entries, by output name (relative to the output folder).
const entries = {
  index: 'src/main/index.tsx',
  'menu/index': 'src/menu/index.tsx',
  'rooms/index': 'src/rooms/editor.tsx',
  'rooms/view': 'src/rooms/view.tsx',
};

export async function buildPages(out) {
  rmSync(out, { recursive: true, force: true });
  mkdirSync(out, { recursive: true });
  cpSync(join(here, 'pages'), out, { recursive: true });
  await build({
    absWorkingDir: here,
    entryPoints: Object.entries(entries).map(([name, source]) => ({ in: source, out: name })),
    outdir: out,
    bundle: true,
    minify: true,
    format: 'iife',
    target: ['es2022', 'safari16'],
    jsx: 'automatic',
    jsxImportSource: 'preact',
    legalComments: 'none',
    charset: 'utf8',
    logLevel: 'warning',
  });
}

async function buildTests() {
  const out = join(here, 'test-build');
  rmSync(out, { recursive: true, force: true });
  await buildPages(join(out, 'Web'));
  const tests = readdirSync(join(here, 'test')).filter((name) => name.endsWith('.test.ts'));
  await build({
    absWorkingDir: here,
    entryPoints: tests.map((name) => ({ in: join('test', name), out: name.replace(/\.ts$/, '') })),
    outdir: out,
    outExtension: { '.js': '.mjs' },
    bundle: true,
    platform: 'node',
    format: 'esm',
    target: 'node20',
    jsx: 'automatic',
    jsxImportSource: 'preact',
    external: ['node:*'],
    logLevel: 'warning',
  });
}

const args = process.argv.slice(2);
if (args.includes('--tests')) {
  await buildTests();
} else {
  const at = args.indexOf('--out');
  await buildPages(resolve(at >= 0 && args[at + 1] ? args[at + 1] : join(here, 'dist')));
}

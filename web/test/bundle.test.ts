// The built pages obey the asset server's content security policy and its
// content types: scripts only from the application's own .js files (no
// inline script, no event-handler attributes, no eval or new Function),
// styles from .css files, every referenced file present, and only files the
// server serves as what they are. Checks the pages that `node build.mjs
// --tests` built beside this test, or the folder named by ORVELLO_WEB_DIR.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, extname, join, relative, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const folder = process.env.ORVELLO_WEB_DIR ?? join(dirname(fileURLToPath(import.meta.url)), 'Web');

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

const all = files(folder);
const pages = all.filter((path) => path.endsWith('.html'));
// What the server answers as itself; anything else goes out as
// application/octet-stream, which nosniff keeps from being used.
const SERVED = new Set(['.html', '.js', '.css', '.json', '.png', '.jpg', '.webp', '.svg', '.woff2']);

test('the four pages exist', () => {
  for (const page of ['index.html', 'menu/index.html', 'rooms/index.html', 'rooms/view.html'])
    assert.ok(existsSync(join(folder, page)), page);
});

test('every file has an extension the server serves as itself and is under its size limit', () => {
  for (const path of all) {
    assert.ok(SERVED.has(extname(path)), `${relative(folder, path)} would be served as application/octet-stream`);
    assert.ok(statSync(path).size < 16 * 1024 * 1024, `${relative(folder, path)} is too large to be served`);
  }
});

test('pages load scripts and styles only from present .js and .css files, with no inline script', () => {
  for (const page of pages) {
    const name = relative(folder, page);
    const html = readFileSync(page, 'utf8');
    assert.match(html, /<meta charset="utf-8"/i, `${name}: no charset (the server sends none)`);
    assert.doesNotMatch(html, /\son[a-z]+\s*=/i, `${name}: an event-handler attribute`);
    assert.doesNotMatch(html, /javascript:/i, `${name}: a javascript: address`);
    assert.doesNotMatch(html, /<(iframe|object|embed|base)\b/i, `${name}: an element the policy refuses`);
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)];
    assert.ok(scripts.length > 0, `${name}: no script`);
    for (const [, attributes, body] of scripts) {
      assert.equal(body.trim(), '', `${name}: an inline script`);
      const src = /\bsrc="([^"]+)"/.exec(attributes)?.[1];
      assert.ok(src, `${name}: a script without src`);
      assert.ok(src!.endsWith('.js'), `${name}: script ${src} is not a .js file`);
      assert.ok(!/^[a-z]+:|^\/\//i.test(src!), `${name}: script ${src} is not the application's own`);
      assert.ok(existsSync(resolve(dirname(page), src!)), `${name}: script ${src} is missing`);
    }
    for (const [, href] of html.matchAll(/<link\b[^>]*rel="stylesheet"[^>]*href="([^"]+)"/gi)) {
      assert.ok(href.endsWith('.css'), `${name}: style sheet ${href} is not a .css file`);
      assert.ok(existsSync(resolve(dirname(page), href)), `${name}: style sheet ${href} is missing`);
    }
  }
});

test('no script evaluates text as code', () => {
  for (const path of all.filter((p) => p.endsWith('.js'))) {
    const code = readFileSync(path, 'utf8');
    const name = relative(folder, path);
    assert.doesNotMatch(code, /\beval\s*\(/, `${name}: eval`);
    assert.doesNotMatch(code, /\bnew\s+Function\s*\(/, `${name}: new Function`);
    assert.doesNotMatch(code, /\bFunction\s*\(\s*["'`]/, `${name}: Function from text`);
    assert.doesNotMatch(code, /\bset(Timeout|Interval)\s*\(\s*["'`]/, `${name}: a timer given text`);
    assert.doesNotMatch(code, /WebAssembly\.(compile|instantiate)/, `${name}: WebAssembly`);
  }
});

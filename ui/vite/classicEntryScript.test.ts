import { init } from 'es-module-lexer';
import type { Rollup } from 'vite';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { kEntryExportsKey, rewriteBundle } from './classicEntryScript';

const kModuleTag = '<script type="module" crossorigin src="/assets/index-A.js"></script>';

// Only the fields the rewrite reads.
function bundleOf(entryCode: string, chunkCode: string, page = `<head>${kModuleTag}</head>`): Rollup.OutputBundle {
  const entry = { type: 'chunk', isEntry: true, fileName: 'assets/index-A.js', imports: [], code: entryCode };
  const chunk = {
    type: 'chunk',
    isEntry: false,
    fileName: 'assets/Chart-B.js',
    imports: ['assets/index-A.js'],
    code: chunkCode,
  };
  const html = { type: 'asset', fileName: 'index.html', source: page };
  return {
    'assets/index-A.js': entry,
    'assets/Chart-B.js': chunk,
    'index.html': html,
  } as unknown as Rollup.OutputBundle;
}

const global = globalThis as Record<string, unknown>;

beforeAll(async () => {
  await init;
});

afterEach(() => {
  delete global[kEntryExportsKey];
  delete global.result;
});

describe('classic entry script', () => {
  it('runs the entry as a classic script whose exports the split chunk reads', () => {
    const bundle = bundleOf(
      'let factor=2;function twice(x){return x*factor}const label="ok";export{twice as t,label};',
      'import{t as d,label}from"./index-A.js";globalThis.result=d(21)+label;',
    );
    rewriteBundle(bundle);

    // Neither piece of code may still hold an import or export statement: both run as plain scripts.
    new Function((bundle['assets/index-A.js'] as Rollup.OutputChunk).code)();
    new Function((bundle['assets/Chart-B.js'] as Rollup.OutputChunk).code)();
    expect(global.result).toBe('42ok');
    expect((bundle['index.html'] as Rollup.OutputAsset).source).toBe(
      '<head><script defer src="/assets/index-A.js"></script></head>',
    );
  });

  it.each([
    [
      'an entry with a static import',
      'import{x}from"./other.js";export{x};',
      'import{x}from"./index-A.js";',
      /imports \.\/other\.js statically/,
    ],
    [
      'an entry that reads import.meta',
      'const u=import.meta.url;export{u};',
      'import{u}from"./index-A.js";',
      /import\.meta/,
    ],
    [
      'a chunk importing the entry as a namespace',
      'const x=1;export{x};',
      'import*as e from"./index-A.js";',
      /cannot rewrite/,
    ],
  ])('fails the build for %s', (_name, entryCode, chunkCode, message) => {
    expect(() => rewriteBundle(bundleOf(entryCode, chunkCode))).toThrow(message);
  });

  it('fails the build when the page does not load the entry as a module', () => {
    const bundle = bundleOf('const x=1;export{x};', 'import{x}from"./index-A.js";', '<head></head>');
    expect(() => rewriteBundle(bundle)).toThrow(/does not load assets\/index-A\.js as a module/);
  });
});

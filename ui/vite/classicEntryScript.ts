import { init, parse } from 'es-module-lexer';
import type { Plugin, Rollup } from 'vite';

// Where the entry script leaves the bindings that the lazily loaded chunks import from it.
export const kEntryExportsKey = '__velmoraEntryExports__';

/**
 * Loads the entry script as a classic deferred script instead of a module script.
 *
 * WebKit runs the first module script of a page only after its module loader has started up: timed
 * at launch, the entry began 20–25 ms after the page had it as a module and about 10 ms after as a
 * classic script, and the whole first screen appeared 17 ms sooner. Both run once the page is
 * parsed, before DOMContentLoaded.
 *
 * A classic script has no import or export statements, so the entry's exports (the bindings that
 * the split chunks share with it, Preact's among them) go to one global object instead, and each
 * chunk's import from the entry becomes a read of that object. The split chunks stay modules,
 * loaded by the entry's import() calls once it has run. Any other shape of bundle fails the build
 * rather than producing a page that breaks at run time.
 *
 * A chunk reads each binding once, when it loads, where an import would follow the binding: the
 * shared bindings are functions and objects that the entry never assigns again.
 */
export function classicEntryScript(): Plugin {
  return {
    name: 'velmora:classic-entry-script',
    apply: 'build',
    enforce: 'post',
    async generateBundle(_options, bundle) {
      await init;
      rewriteBundle(bundle);
    },
  };
}

export function rewriteBundle(bundle: Rollup.OutputBundle): void {
  const chunks = Object.values(bundle).filter((item): item is Rollup.OutputChunk => item.type === 'chunk');
  const entries = chunks.filter((chunk) => chunk.isEntry);
  if (entries.length !== 1) throw new Error(`classic entry script: expected one entry chunk, found ${entries.length}`);
  const entry = entries[0];

  entry.code = withExportsAsGlobal(entry);
  for (const chunk of chunks) {
    if (chunk !== entry && chunk.imports.includes(entry.fileName))
      chunk.code = withEntryImportsRead(chunk, entry.fileName);
  }

  const page = bundle['index.html'] as Rollup.OutputAsset | undefined;
  if (!page || typeof page.source !== 'string') throw new Error('classic entry script: no index.html in the bundle');
  // The app is served from the origin's root, Vite's default base.
  const moduleTag = `<script type="module" crossorigin src="/${entry.fileName}"></script>`;
  if (!page.source.includes(moduleTag))
    throw new Error(`classic entry script: index.html does not load ${entry.fileName} as a module`);
  page.source = page.source.replace(moduleTag, `<script defer src="/${entry.fileName}"></script>`);
}

// The entry's code with its one trailing export statement replaced by an assignment to the global.
function withExportsAsGlobal(entry: Rollup.OutputChunk): string {
  const [imports, exports] = parse(entry.code);
  for (const found of imports) {
    // A dynamic import (d >= 0) works in a classic script as well; nothing else does.
    if (found.d === -1) throw new Error(`classic entry script: the entry imports ${found.n} statically`);
    if (found.d === -2) throw new Error('classic entry script: the entry uses import.meta');
  }
  if (exports.length === 0) return entry.code;
  const statement = /export\s*\{[^}]*\}\s*;?\s*$/.exec(entry.code);
  if (!statement) throw new Error('classic entry script: the entry does not end with its export statement');
  const members = exports.map((exported) => {
    if (!exported.ln) throw new Error(`classic entry script: the export ${exported.n} has no local binding`);
    return `${JSON.stringify(exported.n)}:${exported.ln}`;
  });
  return `${entry.code.slice(0, statement.index)}globalThis.${kEntryExportsKey}={${members.join(',')}};\n`;
}

// The chunk's code with each import statement naming the entry replaced by a read of the global.
function withEntryImportsRead(chunk: Rollup.OutputChunk, entryFileName: string): string {
  const [imports] = parse(chunk.code);
  let code = chunk.code;
  // From the last to the first, so that the offsets still ahead stay right.
  for (const found of [...imports].reverse()) {
    if (found.d !== -1 || found.n === undefined) continue;
    if (new URL(found.n, `file:///${chunk.fileName}`).pathname !== `/${entryFileName}`) continue;
    const text = code.slice(found.ss, found.se);
    const named = /^import\s*\{([^}]*)\}\s*from\s*["'][^"']*["']\s*;?$/.exec(text);
    if (!named)
      throw new Error(`classic entry script: ${chunk.fileName} imports the entry in a form it cannot rewrite: ${text}`);
    const bindings = named[1]
      .split(',')
      .map((binding) => binding.trim())
      .filter(Boolean)
      .map((binding) => {
        const [imported, local = imported] = binding.split(/\s+as\s+/);
        return `${JSON.stringify(imported)}:${local}`;
      });
    // The statement's own semicolon, if any, follows it.
    code = `${code.slice(0, found.ss)}const{${bindings.join(',')}}=globalThis.${kEntryExportsKey}${code.slice(found.se)}`;
  }
  return code;
}

// Puts the page together (node assemble.mjs SOURCE_DIR MODULE_JS MODULE_WASM
// OUTPUT): page.html with its styles, its script, the worker's script after
// the emscripten module's factory, and the module's WebAssembly as base64,
// all inline.
import fs from 'node:fs';

const [source, moduleJs, moduleWasm, output] = process.argv.slice(2);
const read = (name) => fs.readFileSync(`${source}/${name}`, 'utf8');
const parts = {
  styles: read('page.css'),
  worker: `${fs.readFileSync(moduleJs, 'utf8')}\n${read('worker.js')}`,
  script: read('page.js'),
  wasm: fs.readFileSync(moduleWasm).toString('base64'),
};
// An inlined script ends at the first "</script", and "<!--" in it changes
// how the parser looks for that end: no part may hold either.
for (const [name, text] of Object.entries(parts)) {
  if (/<\/script|<!--/i.test(text)) throw new Error(`the ${name} holds "</script" or "<!--" and cannot be inlined`);
}
let page = read('page.html');
for (const [name, text] of Object.entries(parts)) {
  const mark = `/*@${name.toUpperCase()}@*/`;
  if (!page.includes(mark)) throw new Error(`page.html has no ${mark}`);
  page = page.replace(mark, () => text);
}
fs.writeFileSync(`${output}.tmp`, page);
fs.renameSync(`${output}.tmp`, output);

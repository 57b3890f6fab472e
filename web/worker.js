// The page's worker: one extraction in a fresh instance of the extractor's
// module (the factory createQuorlings is inlined before this script, the
// compiled WebAssembly comes with the request), so nothing of an
// earlier run's machine state carries over. It runs the command-line tool's
// own main() on files in the module's memory file system, turns its error
// stream into progress reports and message lines, and sends back the
// files it wrote and the loading screen.
'use strict';

// The tool's progress display rewrites one terminal line: "\r" and a label
// padded to 20 columns, a percentage, and "\n" after 100 %.
const progressLine = /^(.*?)\s+(\d{1,3})%$/;

function errorStream(onLine, onProgress) {
  const decoder = new TextDecoder();
  let bytes = [];
  let afterReturn = false;
  const finish = (ended) => {
    const text = decoder.decode(new Uint8Array(bytes));
    bytes = [];
    const progress = afterReturn ? progressLine.exec(text) : null;
    if (progress) {
      onProgress(progress[1], Number(progress[2]));
    } else if (ended || text !== '') {
      onLine(text);
    }
  };
  return (code) => {
    if (code === null || code === undefined) return;
    if (code === 13) {
      if (bytes.length > 0) finish(false);
      afterReturn = true;
    } else if (code === 10) {
      finish(true);
      afterReturn = false;
    } else {
      bytes.push(code);
    }
  };
}

function readIfThere(FS, path) {
  try {
    return FS.readFile(path);
  } catch (e) {
    return null;
  }
}

self.onmessage = async (event) => {
  const { wasm, sides, args, options } = event.data;
  const lines = [];
  const stderr = errorStream(
    (text) => { lines.push(text); self.postMessage({ type: 'line', text }); },
    (label, percent) => self.postMessage({ type: 'progress', label, percent }));
  let Module = null;
  // The factory fills in the object it is given; the error stream is
  // connected before the runtime would connect its own.
  const settings = {
    print: () => {},
    printErr: () => {},
    preRun: [() => settings.FS.init(null, null, stderr)],
    // The page's compiled module, instantiated afresh.
    instantiateWasm: (imports, receive) => {
      WebAssembly.instantiate(wasm, imports).then((instance) => receive(instance, wasm));
      return {};
    },
  };
  try {
    Module = await createQuorlings(settings);
  } catch (e) {
    self.postMessage({ type: 'crash', text: 'The extractor could not start in this browser: ' + e });
    return;
  }
  const { FS } = Module;
  // A string in the module's memory, for the C functions.
  const text = (value) => {
    const at = Module._malloc(value.length * 4 + 1);
    Module.stringToUTF8(value, at, value.length * 4 + 1);
    return at;
  };
  try {
    FS.mkdir('/in');
    FS.mkdir('/out');
    FS.chdir('/in');
    for (const side of sides) {
      // A decoded recording's file is only looked at for its first bytes
      // (a TAP image starts with its magic) and its size: its samples come
      // from the page.
      const bytes = new Uint8Array(side.bytes);
      FS.writeFile(side.name, side.decoded ? bytes.subarray(0, 4096) : bytes);
      if (side.decoded) {
        const d = side.decoded;
        const samples = d.bits === 8 || d.bits === 16 ? new Int16Array(d.samples) : new Float32Array(d.samples);
        const at = Module._malloc(samples.byteLength || 1);
        Module.HEAPU8.set(new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength), at);
        Module._quorlings_web_add_recording(text(side.name), text(d.format), d.lossy ? 1 : 0, d.rate, d.channels,
          d.bits, at, d.frames, d.declaredFrames);
      }
    }
    const started = performance.now();
    const status = Module.callMain(args.concat([sides[0].name, sides[1].name, '/out']));
    const seconds = (performance.now() - started) / 1000;
    const files = {
      tape: readIfThere(FS, '/out/quorlings_tape.bin'),
      partial: readIfThere(FS, '/out/quorlings_tape.partial.bin'),
      loader: readIfThere(FS, '/out/quorlings_loader.bin'),
    };
    let screen = null;
    if (files.loader) {
      const pixels = Module._quorlings_web_screen(text('/out/quorlings_loader.bin'));
      if (pixels) {
        screen = {
          rgba: Module.HEAPU8.slice(pixels, pixels + 384 * 272 * 4),
          ownFont: Module._quorlings_web_screen_used_own_font() !== 0,
        };
      }
    }
    // Which input was side B, when each file's load began on it, and the
    // recordings as TAP images.
    let tape = null;
    if (files.tape || files.partial) {
      const starts = Module._malloc(8 * 11);
      const sideB = Module._quorlings_web_sides(text(sides[0].name), text(sides[1].name), options.channel,
        options.invert ? 1 : 0, options.speedAuto ? 1 : 0, options.speedPercent,
        text(files.tape ? '/out/quorlings_tape.bin' : '/out/quorlings_tape.partial.bin'),
        text('/out/first.tap'), text('/out/second.tap'), starts);
      if (sideB >= 0) {
        tape = {
          sideB,
          starts: Array.from(Module.HEAPF64.subarray(starts / 8, starts / 8 + 11)),
          taps: [readIfThere(FS, '/out/first.tap'), readIfThere(FS, '/out/second.tap')],
        };
      }
    }
    const transfer = [files.tape, files.partial, files.loader].filter((f) => f).map((f) => f.buffer);
    if (tape) tape.taps.filter((f) => f).forEach((f) => transfer.push(f.buffer));
    if (screen) transfer.push(screen.rgba.buffer);
    self.postMessage({ type: 'done', status, seconds, lines, files, screen, tape }, transfer);
  } catch (e) {
    self.postMessage({ type: 'crash', text: 'The extraction stopped unexpectedly: ' + e, lines });
  }
};

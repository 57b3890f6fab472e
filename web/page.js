// The page: two sides chosen or dropped, recordings decoded by the browser,
// the extraction run in a worker (a fresh module instance per run), and
// its progress, messages, files and loading screen shown.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const sideKeys = ['a', 'b'];
  const chosen = [null, null];
  const screenWidth = 384;
  const screenHeight = 272;
  let run = null;  // { worker, timer, startedAt, cancelled }
  // The extractor's WebAssembly, compiled once as the page opens; every run
  // instantiates it afresh in a worker of its own.
  const compiled = (async () => {
    const text = atob(document.getElementById('wasm-binary').textContent.trim());
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return WebAssembly.compile(bytes);
  })();
  let blobUrls = [];

  function setState(state) {
    document.body.dataset.state = state;
  }

  function say(text) {
    $('status').textContent = text;
  }

  function formatBytes(n) {
    return n < 1024 ? `${n} bytes` : n < 1048576 ? `${(n / 1024).toFixed(1)} KiB` : `${(n / 1048576).toFixed(1)} MiB`;
  }

  // --- Choosing the sides -------------------------------------------------

  function choose(index, file) {
    chosen[index] = file;
    $('name-' + sideKeys[index]).textContent = file ? `${file.name} (${formatBytes(file.size)})` : 'no file chosen';
    $('drop-' + sideKeys[index]).classList.toggle('chosen', !!file);
    $('extract').disabled = !(chosen[0] && chosen[1]) || run !== null;
  }

  sideKeys.forEach((key, index) => {
    const input = $('side-' + key);
    const zone = $('drop-' + key);
    input.addEventListener('change', () => choose(index, input.files[0] || null));
    zone.addEventListener('dragover', (event) => {
      event.preventDefault();
      zone.classList.add('over');
    });
    zone.addEventListener('dragleave', () => zone.classList.remove('over'));
    zone.addEventListener('drop', (event) => {
      event.preventDefault();
      zone.classList.remove('over');
      const file = event.dataTransfer.files[0];
      if (file) choose(index, file);
    });
  });
  // A file dropped beside the zones would make the browser open it in
  // place of the page.
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => event.preventDefault());

  $('speed-mode').addEventListener('change', () => {
    $('speed-percent').disabled = $('speed-mode').value !== 'percent';
  });

  // --- Recordings: the browser decodes, at the file's own rate -------------

  const tapMagic = 'C64-TAPE-RAW';

  function ascii(bytes, at, length) {
    return String.fromCharCode(...bytes.subarray(at, at + length));
  }

  // The sample rate and PCM width the container states, so that the
  // decoder neither resamples nor hides the sample format: null where the
  // page cannot tell (the browser then decodes at a rate no lower than any
  // common one). bits is the width of integer PCM, 0 for float and
  // compressed formats; kind names the container and codec, lossy marks
  // the codecs that move a tape signal's edges; for WAV, declaredFrames the
  // length its header states where the file holds less.
  function statedFormat(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    if (bytes.length >= 12 && ascii(bytes, 0, 4) === 'RIFF' && ascii(bytes, 8, 4) === 'WAVE') {
      let format = null;
      for (let at = 12; at + 8 <= bytes.length;) {
        const size = view.getUint32(at + 4, true);
        if (ascii(bytes, at, 4) === 'fmt ' && at + 24 <= bytes.length) {
          let tag = view.getUint16(at + 8, true);
          if (tag === 0xfffe && at + 34 <= bytes.length) tag = view.getUint16(at + 32, true);
          format = {
            kind: 'WAV',
            lossy: false,
            rate: view.getUint32(at + 12, true),
            bits: tag === 1 ? view.getUint16(at + 22, true) : 0,
            blockAlign: view.getUint16(at + 20, true),
            declaredFrames: 0,
          };
        } else if (ascii(bytes, at, 4) === 'data' && format) {
          // The sound the header declares, where the file holds less of it
          // (0 and the largest size stand for "unknown").
          const held = bytes.length - (at + 8);
          if (size > held && size !== 0xffffffff && format.blockAlign > 0) {
            format.declaredFrames = size / format.blockAlign;
          }
          break;
        }
        at += 8 + size + (size & 1);
      }
      return format;
    }
    if (bytes.length >= 26 && ascii(bytes, 0, 4) === 'fLaC') {
      // STREAMINFO: 20 bits of rate, 3 of channels, 5 of bits per sample.
      const rate = (bytes[18] << 12) | (bytes[19] << 4) | (bytes[20] >> 4);
      const bits = (((bytes[20] & 1) << 4) | (bytes[21] >> 4)) + 1;
      return { kind: 'FLAC', lossy: false, rate, bits };
    }
    if (bytes.length >= 64 && ascii(bytes, 0, 4) === 'OggS') {
      const head = ascii(bytes, 0, Math.min(bytes.length, 512));
      const vorbis = head.indexOf('\x01vorbis');
      if (vorbis >= 0 && vorbis + 16 <= bytes.length) {
        return { kind: 'Ogg Vorbis', lossy: true, rate: view.getUint32(vorbis + 12, true), bits: 0 };
      }
      if (head.indexOf('OpusHead') >= 0) return { kind: 'Ogg Opus', lossy: true, rate: 48000, bits: 0 };
      return null;
    }
    // MP3: after an ID3v2 tag, the first frame header's rate.
    let at = 0;
    if (bytes.length >= 10 && ascii(bytes, 0, 3) === 'ID3') {
      at = 10 + ((bytes[6] & 0x7f) << 21 | (bytes[7] & 0x7f) << 14 | (bytes[8] & 0x7f) << 7 | (bytes[9] & 0x7f));
    }
    for (const end = Math.min(bytes.length - 4, at + 65536); at < end; ++at) {
      if (bytes[at] !== 0xff || (bytes[at + 1] & 0xe0) !== 0xe0) continue;
      const version = (bytes[at + 1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
      const index = (bytes[at + 2] >> 2) & 3;
      if (version === 1 || index === 3 || ((bytes[at + 1] >> 1) & 3) === 0) continue;
      const base = [11025, 12000, 8000][index];
      return { kind: 'MP3', lossy: true, rate: base * (version === 3 ? 4 : version === 2 ? 2 : 1), bits: 0 };
    }
    return null;
  }

  // The integer codes of the file back from the decoder's floats. The
  // browser scales negative codes by 2^(bits-1) and positive ones by
  // 2^(bits-1) - 1, so each side is scaled back by its own factor.
  function pcmCode(x, full) {
    return Math.round(x < 0 ? x * full : x * (full - 1));
  }

  // The channels interleaved as the extractor reads them: 16-bit codes for
  // 8- and 16-bit PCM, floats for the rest (wider PCM on its exact grid).
  function interleave(buffer, bits) {
    const channels = buffer.numberOfChannels;
    const frames = buffer.length;
    const planes = [];
    for (let c = 0; c < channels; ++c) planes.push(buffer.getChannelData(c));
    if (bits === 8 || bits === 16) {
      const out = new Int16Array(frames * channels);
      const full = 2 ** (bits - 1);
      const shift = 2 ** (16 - bits);
      for (let c = 0; c < channels; ++c) {
        const plane = planes[c];
        for (let i = 0, j = c; i < frames; ++i, j += channels) out[j] = pcmCode(plane[i], full) * shift;
      }
      return out;
    }
    const out = new Float32Array(frames * channels);
    const full = bits > 16 ? 2 ** (bits - 1) : 0;
    for (let c = 0; c < channels; ++c) {
      const plane = planes[c];
      for (let i = 0, j = c; i < frames; ++i, j += channels) {
        out[j] = full ? pcmCode(plane[i], full) / full : plane[i];
      }
    }
    return out;
  }

  // What the worker gets for one side: its bytes and, for a recording the
  // browser decodes, its samples.
  async function prepareSide(file, name) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const side = { name, bytes: bytes.buffer, decoded: null };
    if (bytes.length === 0 || (bytes.length >= tapMagic.length && ascii(bytes, 0, tapMagic.length) === tapMagic)) {
      return side;
    }
    const stated = statedFormat(bytes);
    const rate = stated && stated.rate >= 3000 && stated.rate <= 768000 ? stated.rate : 96000;
    try {
      const context = new OfflineAudioContext(1, 1, rate);
      const buffer = await context.decodeAudioData(bytes.slice().buffer);
      const bits = stated ? stated.bits : 0;
      const samples = interleave(buffer, bits);
      side.decoded = {
        rate: buffer.sampleRate,
        channels: buffer.numberOfChannels,
        bits: bits === 8 || bits === 16 || bits === 24 || bits === 32 ? bits : 0,
        frames: buffer.length,
        declaredFrames: stated && stated.declaredFrames ? stated.declaredFrames : 0,
        format: stated ? stated.kind : 'audio',
        lossy: stated ? stated.lossy : false,
        samples: samples.buffer,
      };
    } catch (e) {
      // Not audio this browser decodes: the extractor says what it is not.
    }
    return side;
  }

  // --- Running ---------------------------------------------------------------

  function commandArguments() {
    const args = [];
    if ($('salvage').checked) args.push('--salvage');
    const mode = $('speed-mode').value;
    if (mode === 'auto') args.push('--speed', 'auto');
    if (mode === 'percent') args.push('--speed', String(Number($('speed-percent').value) || 0));
    if ($('invert').checked) args.push('--invert');
    if ($('channel').value !== '0') args.push('--channel', $('channel').value);
    return args;
  }

  // The same choices for reading the sides again after the run.
  function recordingOptions() {
    const mode = $('speed-mode').value;
    return {
      channel: Number($('channel').value),
      invert: $('invert').checked,
      speedAuto: mode === 'auto',
      speedPercent: mode === 'percent' ? Number($('speed-percent').value) || 0 : 0,
    };
  }

  function clearResult() {
    blobUrls.forEach((url) => URL.revokeObjectURL(url));
    blobUrls = [];
    $('messages').textContent = '';
    $('result').hidden = true;
    $('advice').hidden = true;
    $('advice').textContent = '';
    $('downloads').textContent = '';
    $('fingerprint').textContent = '';
    $('files-body').textContent = '';
    $('files').hidden = true;
    $('recordings').textContent = '';
    $('screen-figure').hidden = true;
  }

  function showProgress(label, percent) {
    // The label is a live region: it speaks when the stage changes.
    if ($('progress-label').textContent !== label) $('progress-label').textContent = label;
    $('progress').value = percent;
    $('percent').textContent = `${percent} %`;
  }

  function showElapsed() {
    if (run) $('elapsed').textContent = `${((performance.now() - run.startedAt) / 1000).toFixed(1)} s`;
  }

  function endRun() {
    if (!run) return;
    clearInterval(run.timer);
    showElapsed();
    if (run.worker) run.worker.terminate();
    run = null;
    $('cancel').hidden = true;
    $('extract').disabled = !(chosen[0] && chosen[1]);
    for (const key of sideKeys) $('side-' + key).disabled = false;
  }

  async function start() {
    if (run || !chosen[0] || !chosen[1]) return;
    clearResult();
    setState('running');
    run = { worker: null, timer: 0, startedAt: performance.now(), cancelled: false };
    const current = run;
    run.timer = setInterval(showElapsed, 100);
    $('extract').disabled = true;
    $('cancel').hidden = false;
    for (const key of sideKeys) $('side-' + key).disabled = true;
    $('progress-area').hidden = false;
    say('Extracting…');
    // Two files of one name get told apart, keeping the name's ending.
    const names = [chosen[0].name, chosen[1].name];
    if (names[0] === names[1]) names[1] = `(2) ${names[1]}`;
    const sides = [];
    for (let i = 0; i < 2; ++i) {
      showProgress(`Reading side ${'AB'[i]}`, 0);
      try {
        sides.push(await prepareSide(chosen[i], names[i]));
      } catch (e) {
        // The file went away or may not be read (moved, a folder, no permission).
        if (!current.cancelled) finishFailed(`cannot read ${names[i]}: ${e.message || e}`, []);
        return;
      }
      if (current.cancelled) return;
    }
    let wasm = null;
    try {
      wasm = await compiled;
    } catch (e) {
      finishFailed(`This browser cannot run the extractor (WebAssembly): ${e}`, []);
      return;
    }
    if (current.cancelled) return;
    const transfer = [];
    for (const side of sides) {
      transfer.push(side.bytes);
      if (side.decoded) transfer.push(side.decoded.samples);
    }
    const source = document.getElementById('worker-source').textContent;
    const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    run.worker = new Worker(url);
    URL.revokeObjectURL(url);
    run.worker.onmessage = (event) => handle(event.data);
    run.worker.onerror = (event) => {
      event.preventDefault();
      finishFailed(`The extractor stopped in this browser: ${event.message || 'unknown error'}`, []);
    };
    run.worker.postMessage({ wasm, sides, args: commandArguments(), options: recordingOptions() }, transfer);
  }

  function cancel() {
    if (!run) return;
    run.cancelled = true;
    endRun();
    setState('idle');
    $('progress-area').hidden = true;
    say('Cancelled. Nothing was written.');
    $('extract').focus();
  }

  function handle(message) {
    if (message.type === 'progress') {
      showProgress(message.label, message.percent);
    } else if (message.type === 'line') {
      $('messages').textContent += message.text + '\n';
    } else if (message.type === 'crash') {
      finishFailed(message.text, message.lines || []);
    } else if (message.type === 'done') {
      finish(message);
    }
  }

  // --- Results ---------------------------------------------------------------

  function download(id, name, bytes, label) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    blobUrls.push(url);
    const link = document.createElement('a');
    link.id = id;
    link.href = url;
    link.download = name;
    link.className = 'download';
    link.textContent = `${label} (${name}, ${formatBytes(bytes.length)})`;
    const item = document.createElement('li');
    item.append(link);
    $('downloads').append(item);
  }

  function tapeTime(seconds) {
    if (!(seconds >= 0)) return '–';
    const whole = Math.floor(seconds);
    return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
  }

  function showFiles(lines, tape) {
    const body = $('files-body');
    let rows = 0;
    for (const line of lines) {
      const written = /^file\s+(\d+):\s+(\d+) bytes written, from side B pulse (\d+)$/.exec(line);
      const missing = /^file\s+(\d+): missing$/.exec(line);
      if (!written && !missing) continue;
      const row = document.createElement('tr');
      const file = Number((written || missing)[1]);
      const time = tape ? tapeTime(tape.starts[file]) : '–';
      const cells = written ? [written[1], written[2], written[3], time] : [missing[1], 'missing', '–', '–'];
      for (const text of cells) {
        const cell = document.createElement('td');
        cell.textContent = text;
        row.append(cell);
      }
      if (missing) row.className = 'missing';
      body.append(row);
      ++rows;
    }
    $('files').hidden = rows === 0;
  }

  function showScreen(screen) {
    if (!screen) return;
    const canvas = $('screen');
    const context = canvas.getContext('2d');
    context.putImageData(new ImageData(new Uint8ClampedArray(screen.rgba.buffer), screenWidth, screenHeight), 0, 0);
    $('screen-note').hidden = !screen.ownFont;
    $('screen-figure').hidden = false;
  }

  function showRecordings(lines) {
    const list = $('recordings');
    for (const line of lines) {
      if (!/^side [AB]: .*: channel \d+ of \d+/.test(line)) continue;
      const item = document.createElement('li');
      item.textContent = line;
      list.append(item);
    }
  }

  // A recording's pulses as the extraction read them, as a TAP image for
  // other tools.
  function showConverted(tape) {
    if (!tape) return;
    tape.taps.forEach((bytes, input) => {
      if (!bytes) return;
      const side = (input === tape.sideB) ? 'b' : 'a';
      const name = chosen[input].name.replace(/\.[^.]*$/, '') + '.tap';
      download(`download-tap-${side}`, name, bytes, `Side ${side.toUpperCase()} as a TAP image`);
    });
  }

  function finish(message) {
    const { status, lines, files, screen } = message;
    endRun();
    $('result').hidden = false;
    const fingerprint = lines.find((line) => line.startsWith('fingerprint '));
    if (fingerprint) $('fingerprint').textContent = `Fingerprint ${fingerprint.slice(12)}`;
    if (status === 0 && files.tape && files.loader) {
      download('download-tape', 'quorlings_tape.bin', files.tape, 'Tape file');
      download('download-loader', 'quorlings_loader.bin', files.loader, 'Loader file');
      showFiles(lines, message.tape);
      showRecordings(lines);
      showConverted(message.tape);
      showScreen(screen);
      setState('done');
      // The extraction's own time, for measuring the page against the tool.
      document.body.dataset.seconds = message.seconds.toFixed(3);
      say(`Done in ${message.seconds.toFixed(1)} s of extraction: both files are ready to download.`);
      $('result-title').focus();
      return;
    }
    // A failure: the stretch of tape to record again comes first.
    const advice = lines.map((line) => /re-record side B from (\S+) to (\S+)/.exec(line)).find((m) => m);
    if (advice) {
      $('advice').textContent = `Record side B again from ${advice[1]} to ${advice[2]}; the diagnosis follows below.`;
      $('advice').hidden = false;
    }
    if (files.partial) {
      download('download-partial', 'quorlings_tape.partial.bin', files.partial, 'Partial tape file (what loaded)');
      if (files.loader) download('download-loader', 'quorlings_loader.bin', files.loader, 'Loader file');
      showFiles(lines, message.tape);
      showScreen(screen);
    }
    const first = lines.find((line) => line.trim() !== '') || 'The extraction failed.';
    setState('failed');
    say(files.partial ? `Salvaged: ${first.replace(/^salvage: /, '')}` : `Failed: ${first.replace(/^error: /, '')}`);
    $('result-title').focus();
  }

  function finishFailed(text, lines) {
    endRun();
    $('result').hidden = false;
    if (lines.length === 0) $('messages').textContent += text + '\n';
    setState('failed');
    say(text);
  }

  $('extract').addEventListener('click', start);
  $('cancel').addEventListener('click', cancel);
  setState('idle');
})();

// The viewer's page: frames from the tool's WebSocket drawn as points with WebGL2.
'use strict';

(function () {
  const HEAD_SIZE = 48;
  const MAGIC = 0x31465654;
  const FLAG_RECORDING = 1, FLAG_PAUSED = 2;
  const STATES = ['connecting', 'connected', 'waiting', 'resumed', 'ended', 'failed'];
  // The modes of colouring: the value a point is coloured by and its unit.
  const MODES = {
    range: { index: 0, title: 'range', unit: 'm' },
    height: { index: 1, title: 'height (z)', unit: 'm' },
    amplitude: { index: 2, title: 'amplitude', unit: 'dB' },
    reflectance: { index: 3, title: 'reflectance', unit: 'dB' },
    echo: { index: 4, title: 'echo', classes: ['single', 'first', 'interior', 'last', 'none'] },
    job: { index: 5, title: 'job' },
  };
  // The ramp from deep blue through cyan, green and yellow to red, and the colours of classes.
  const RAMP = [[0.05, 0.1, 0.6], [0.0, 0.75, 0.95], [0.15, 0.8, 0.25], [0.98, 0.88, 0.1], [0.9, 0.12, 0.1]];
  const CLASSES = [[0.35, 0.65, 1.0], [0.3, 0.85, 0.4], [1.0, 0.75, 0.2], [0.95, 0.35, 0.35], [0.6, 0.6, 0.65],
    [0.75, 0.45, 0.95], [0.2, 0.85, 0.85], [0.95, 0.55, 0.8]];

  const $ = (id) => document.getElementById(id);
  const canvas = $('scene');
  const gl = canvas.getContext('webgl2', { antialias: false, preserveDrawingBuffer: true });

  const stats = { frames: 0, points: 0, dropped: 0, frame: 0, state: 'connecting', message: '', fps: 0, rate: 0,
    colour: 'range', recording: false, paused: false };
  window.tervoxView = {
    stats: () => Object.assign({}, stats),
    setColour: (mode) => { $('colour').value = mode; setColour(mode); },
    view: (name) => setView(name),
  };

  if (!gl) {
    $('no-webgl').hidden = false;
    stats.state = 'failed';
    stats.message = 'no WebGL2';
    return;
  }

  const VERTEX = `#version 300 es
    layout(location = 0) in vec3 position;
    layout(location = 1) in float amplitude;
    layout(location = 2) in float reflectance;
    layout(location = 3) in float job;
    layout(location = 4) in float echo;
    uniform mat4 transform;
    uniform int mode;
    uniform vec2 span;
    uniform float pointSize;
    uniform vec3 ramp[5];
    uniform vec3 classes[8];
    out vec3 colour;
    vec3 rampColour(float t) {
      float s = clamp(t, 0.0, 1.0) * 4.0;
      int i = min(int(floor(s)), 3);
      return mix(ramp[i], ramp[i + 1], s - float(i));
    }
    void main() {
      float v = mode == 0 ? length(position) : mode == 1 ? position.z : mode == 2 ? amplitude : reflectance;
      if (mode == 4) colour = classes[int(echo) % 8];
      else if (mode == 5) colour = classes[int(job) % 8];
      else if (isnan(v) || isinf(v)) colour = vec3(0.45);
      else colour = rampColour((v - span.x) / max(span.y - span.x, 1e-6));
      gl_Position = transform * vec4(position, 1.0);
      gl_PointSize = pointSize;
    }`;
  const FRAGMENT = `#version 300 es
    precision mediump float;
    in vec3 colour;
    out vec4 fragment;
    void main() { fragment = vec4(colour, 1.0); }`;

  function compile(type, source) {
    const s = gl.createShader(type);
    gl.shaderSource(s, source);
    gl.compileShader(s);
    if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(s));
    return s;
  }
  const program = gl.createProgram();
  gl.attachShader(program, compile(gl.VERTEX_SHADER, VERTEX));
  gl.attachShader(program, compile(gl.FRAGMENT_SHADER, FRAGMENT));
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
  const u = {};
  for (const name of ['transform', 'mode', 'span', 'pointSize', 'ramp', 'classes'])
    u[name] = gl.getUniformLocation(program, name);
  gl.useProgram(program);
  gl.uniform3fv(u.ramp, RAMP.flat());
  gl.uniform3fv(u.classes, CLASSES.flat());

  // The scanner's axes at its origin: x red, y green, z blue, one metre long.
  const AXES_VERTEX = `#version 300 es
    layout(location = 0) in vec3 position;
    layout(location = 1) in vec3 tint;
    uniform mat4 transform;
    out vec3 colour;
    void main() { colour = tint; gl_Position = transform * vec4(position, 1.0); }`;
  const axesProgram = gl.createProgram();
  gl.attachShader(axesProgram, compile(gl.VERTEX_SHADER, AXES_VERTEX));
  gl.attachShader(axesProgram, compile(gl.FRAGMENT_SHADER, FRAGMENT));
  gl.linkProgram(axesProgram);
  const axesTransform = gl.getUniformLocation(axesProgram, 'transform');
  const axesVao = gl.createVertexArray();
  gl.bindVertexArray(axesVao);
  gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([
    0, 0, 0, 0.9, 0.25, 0.25, 1, 0, 0, 0.9, 0.25, 0.25,
    0, 0, 0, 0.3, 0.85, 0.35, 0, 1, 0, 0.3, 0.85, 0.35,
    0, 0, 0, 0.35, 0.55, 1.0, 0, 0, 1, 0.35, 0.55, 1.0]), gl.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 3, gl.FLOAT, false, 24, 0);
  gl.enableVertexAttribArray(1);
  gl.vertexAttribPointer(1, 3, gl.FLOAT, false, 24, 12);
  gl.bindVertexArray(null);

  const vao = gl.createVertexArray();
  const buffer = gl.createBuffer();
  let drawn = null; // the frame in the buffer: {count, xyz, values...}
  let pending = null; // the newest frame received, not yet drawn
  let dirty = true;

  // ---- the camera: an orbit round a target, z up ----
  const camera = { target: [0, 0, 0], distance: 30, yaw: -Math.PI / 2 - 0.6, pitch: 0.55, fov: 50 * Math.PI / 180 };
  let fitted = false;

  function eye() {
    const c = Math.cos(camera.pitch);
    return [camera.target[0] + camera.distance * c * Math.cos(camera.yaw),
      camera.target[1] + camera.distance * c * Math.sin(camera.yaw),
      camera.target[2] + camera.distance * Math.sin(camera.pitch)];
  }
  const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
  const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
  const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const unit = (a) => { const l = Math.hypot(a[0], a[1], a[2]) || 1; return [a[0] / l, a[1] / l, a[2] / l]; };

  // The camera's right and up directions.
  function axes() {
    const forward = unit(sub(camera.target, eye()));
    let right = cross(forward, [0, 0, 1]);
    if (Math.hypot(...right) < 1e-6) right = [Math.cos(camera.yaw + Math.PI / 2), Math.sin(camera.yaw + Math.PI / 2), 0];
    right = unit(right);
    return { forward, right, up: cross(right, forward) };
  }

  function transform() {
    const e = eye();
    const { forward, right, up } = axes();
    const aspect = canvas.width / Math.max(canvas.height, 1);
    const near = camera.distance * 0.002, far = camera.distance * 50;
    const f = 1 / Math.tan(camera.fov / 2);
    const view = [right[0], up[0], -forward[0], 0, right[1], up[1], -forward[1], 0, right[2], up[2], -forward[2], 0,
      -dot(right, e), -dot(up, e), dot(forward, e), 1];
    const projection = [f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + near) / (near - far), -1, 0, 0,
      2 * far * near / (near - far), 0];
    const m = new Float32Array(16);
    for (let c = 0; c < 4; ++c)
      for (let r = 0; r < 4; ++r) {
        let s = 0;
        for (let k = 0; k < 4; ++k) s += projection[k * 4 + r] * view[c * 4 + k];
        m[c * 4 + r] = s;
      }
    return m;
  }

  function setView(name) {
    if (name === 'top') { camera.yaw = -Math.PI / 2; camera.pitch = Math.PI / 2 - 1e-4; }
    else if (name === 'front') { camera.yaw = -Math.PI / 2; camera.pitch = 0; }
    else if (name === 'side') { camera.yaw = Math.PI; camera.pitch = 0; }
    else if (name === 'fit' && drawn) fit(drawn);
    dirty = true;
  }

  // ---- a sample of a frame's values, for the colour span and the fit ----
  function sample(frame, pick) {
    const step = Math.max(1, Math.floor(frame.count / 20000));
    const out = [];
    for (let i = 0; i < frame.count; i += step) {
      const v = pick(i);
      if (Number.isFinite(v)) out.push(v);
    }
    return out.sort((a, b) => a - b);
  }
  const quantile = (sorted, q) => sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : 0;

  function fit(frame) {
    if (!frame.count) return;
    const lo = [], hi = [];
    for (let a = 0; a < 3; ++a) {
      const s = sample(frame, (i) => frame.xyz[3 * i + a]);
      lo.push(quantile(s, 0.01));
      hi.push(quantile(s, 0.99));
    }
    camera.target = [(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2];
    const radius = Math.max(0.5, Math.hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]) / 2);
    camera.distance = radius / Math.sin(camera.fov / 2) * 1.05;
    fitted = true;
  }

  let colourMode = 'range';
  let jobNames = []; // of the job stream, by job number
  let span = [0, 1];
  function valueOf(frame, mode) {
    if (mode === 'range') return (i) => Math.hypot(frame.xyz[3 * i], frame.xyz[3 * i + 1], frame.xyz[3 * i + 2]);
    if (mode === 'height') return (i) => frame.xyz[3 * i + 2];
    if (mode === 'amplitude') return (i) => frame.amplitude[i];
    return (i) => frame.reflectance[i];
  }

  function updateSpan() {
    const mode = MODES[colourMode];
    if (!drawn || mode.classes || colourMode === 'job') return updateLegend();
    const s = sample(drawn, valueOf(drawn, colourMode));
    span = s.length ? [quantile(s, 0.02), quantile(s, 0.98)] : [0, 1];
    if (span[1] - span[0] < 1e-6) span = [span[0] - 0.5, span[0] + 0.5];
    updateLegend();
  }

  function number(v, width) {
    const digits = width >= 100 ? 0 : width >= 10 ? 1 : width >= 1 ? 2 : 3;
    return v.toFixed(digits);
  }

  function updateLegend() {
    const mode = MODES[colourMode];
    $('legend-title').textContent = mode.title + (mode.unit ? ' [' + mode.unit + ']' : '');
    const classes = $('legend-classes');
    const swatch = (c, text) => {
      const item = document.createElement('span');
      const box = document.createElement('span');
      box.className = 'swatch';
      box.style.background = 'rgb(' + c.map((x) => Math.round(x * 255)).join(',') + ')';
      item.append(box, text);
      return item;
    };
    if (mode.classes || colourMode === 'job') {
      $('legend-ramp').hidden = true;
      $('legend-labels').hidden = true;
      classes.hidden = false;
      let names = mode.classes;
      if (!names) {
        const jobs = drawn ? [...new Set(sample(drawn, (i) => drawn.job[i]))].slice(0, 8) : [0];
        names = [];
        for (const j of jobs) names[j % 8] = jobNames[j] ? jobNames[j] + ' (' + j + ')' : 'job ' + j;
      }
      classes.replaceChildren(...names.map((n, i) => n === undefined ? null : swatch(CLASSES[i % 8], n)).filter((x) => x));
      return;
    }
    classes.hidden = true;
    $('legend-ramp').hidden = false;
    $('legend-labels').hidden = false;
    $('legend-ramp').style.background = 'linear-gradient(to right, ' +
      RAMP.map((c) => 'rgb(' + c.map((x) => Math.round(x * 255)).join(',') + ')').join(', ') + ')';
    const width = span[1] - span[0];
    $('legend-low').textContent = number(span[0], width) + ' ' + mode.unit;
    $('legend-mid').textContent = number((span[0] + span[1]) / 2, width);
    $('legend-high').textContent = number(span[1], width) + ' ' + mode.unit;
  }

  function setColour(mode) {
    if (!MODES[mode]) return;
    colourMode = mode;
    stats.colour = mode;
    updateSpan();
    dirty = true;
  }

  // ---- frames from the socket ----
  function parseFrame(data) {
    const view = new DataView(data);
    if (data.byteLength < HEAD_SIZE || view.getUint32(0, true) !== MAGIC) return null;
    const n = view.getUint32(8, true);
    if (data.byteLength < HEAD_SIZE + 27 * n) return null;
    return {
      frame: view.getUint32(4, true), count: n, flags: view.getUint32(12, true),
      framePoints: view.getUint32(16, true), dropped: view.getUint32(20, true),
      state: STATES[view.getUint32(24, true)] || 'connected', lastFrame: view.getUint32(28, true),
      start: view.getFloat64(32, true), rate: view.getFloat64(40, true),
      body: new Uint8Array(data, HEAD_SIZE),
      xyz: new Float32Array(data, HEAD_SIZE, 3 * n),
      amplitude: new Float32Array(data, HEAD_SIZE + 12 * n, n),
      reflectance: new Float32Array(data, HEAD_SIZE + 16 * n, n),
      job: new Uint16Array(data, HEAD_SIZE + 24 * n, n),
    };
  }

  function upload(frame) {
    gl.bindVertexArray(vao);
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.bufferData(gl.ARRAY_BUFFER, frame.body, gl.STREAM_DRAW);
    const n = frame.count;
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 3, gl.FLOAT, false, 0, 0);
    gl.enableVertexAttribArray(1);
    gl.vertexAttribPointer(1, 1, gl.FLOAT, false, 0, 12 * n);
    gl.enableVertexAttribArray(2);
    gl.vertexAttribPointer(2, 1, gl.FLOAT, false, 0, 16 * n);
    gl.enableVertexAttribArray(3);
    gl.vertexAttribPointer(3, 1, gl.UNSIGNED_SHORT, false, 0, 24 * n);
    gl.enableVertexAttribArray(4);
    gl.vertexAttribPointer(4, 1, gl.UNSIGNED_BYTE, false, 0, 26 * n);
    gl.bindVertexArray(null);
  }

  const fpsTimes = [];
  function showFrame(frame) {
    upload(frame);
    drawn = frame;
    if (!fitted) fit(frame);
    updateSpan();
    stats.frames += 1;
    stats.points = frame.count;
    stats.dropped = frame.dropped;
    stats.frame = frame.frame;
    if (stats.state !== 'ended') stats.rate = frame.rate; // the status says 0 once it has ended
    stats.recording = (frame.flags & FLAG_RECORDING) !== 0;
    const now = performance.now();
    fpsTimes.push(now);
    while (fpsTimes.length && fpsTimes[0] < now - 2000) fpsTimes.shift();
    stats.fps = fpsTimes.length > 1 ? (fpsTimes.length - 1) * 1000 / (now - fpsTimes[0]) : 0;
    $('frame').textContent = frame.frame + (frame.lastFrame > frame.frame ? ' / ' + frame.lastFrame : '');
    $('points').textContent = frame.count.toLocaleString('en');
    $('frame-points').textContent = frame.framePoints.toLocaleString('en');
    $('dropped').textContent = frame.dropped.toLocaleString('en');
    if (stats.recording) {
      $('playback').hidden = false;
      const seek = $('seek');
      seek.max = Math.max(frame.lastFrame, 1);
      if (!seeking) { seek.value = frame.frame; $('seek-value').textContent = frame.frame; }
    }
    setState(frame.state, stats.message);
  }

  function rateText(r) {
    if (!(r > 0)) return '0 points/s';
    if (r >= 1e6) return (r / 1e6).toFixed(2) + ' M points/s';
    if (r >= 1e3) return (r / 1e3).toFixed(1) + ' k points/s';
    return r.toFixed(0) + ' points/s';
  }

  function setState(state, message) {
    stats.state = state;
    stats.message = message || '';
    $('state').textContent = state + (stats.paused ? ' · paused' : '');
    $('state-dot').className = 'dot ' + state;
    $('message').hidden = !stats.message;
    $('message').textContent = stats.message;
    $('fps').textContent = stats.fps.toFixed(1);
    $('rate').textContent = rateText(stats.rate);
  }

  function onStatus(s) {
    if (s.type !== 'status') return;
    stats.rate = s.rate;
    stats.paused = s.paused;
    stats.recording = s.recording;
    $('source').textContent = s.source;
    $('playback').hidden = !s.recording;
    $('pause').textContent = s.paused ? 'play' : 'pause';
    if (Array.isArray(s.jobs) && s.jobs.join('\n') !== jobNames.join('\n')) {
      jobNames = s.jobs;
      if (colourMode === 'job') updateLegend();
    }
    setState(s.state, s.message);
  }

  let socket = null;
  function connect() {
    socket = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/stream');
    socket.binaryType = 'arraybuffer';
    let opened = false;
    socket.onopen = () => { opened = true; };
    socket.onmessage = (event) => {
      if (typeof event.data === 'string') {
        try { onStatus(JSON.parse(event.data)); } catch (e) { /* not a status */ }
        return;
      }
      const frame = parseFrame(event.data);
      if (frame) pending = frame; // a newer frame replaces one not drawn yet
    };
    socket.onclose = () => {
      const ended = stats.state === 'ended' || stats.state === 'failed';
      if (!opened) setState('failed', 'the viewer refused the connection: it has as many viewers as it takes, ' +
        'or it is no longer running');
      else if (!ended) setState('failed', 'the connection to the viewer was closed');
    };
  }

  function send(text) { if (socket && socket.readyState === WebSocket.OPEN) socket.send(text); }

  // ---- drawing ----
  function resize() {
    const ratio = window.devicePixelRatio || 1;
    const w = Math.round(canvas.clientWidth * ratio), h = Math.round(canvas.clientHeight * ratio);
    if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; dirty = true; }
  }

  function draw() {
    requestAnimationFrame(draw);
    resize();
    if (pending) { showFrame(pending); pending = null; dirty = true; }
    if (!dirty) return;
    dirty = false;
    gl.viewport(0, 0, canvas.width, canvas.height);
    gl.clearColor(0.063, 0.075, 0.094, 1);
    gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
    if (!drawn || !drawn.count) return;
    gl.enable(gl.DEPTH_TEST);
    const m = transform();
    gl.useProgram(axesProgram);
    gl.uniformMatrix4fv(axesTransform, false, m);
    gl.bindVertexArray(axesVao);
    gl.drawArrays(gl.LINES, 0, 6);
    gl.useProgram(program);
    gl.uniformMatrix4fv(u.transform, false, m);
    gl.uniform1i(u.mode, MODES[colourMode].index);
    gl.uniform2f(u.span, span[0], span[1]);
    gl.uniform1f(u.pointSize, Number($('size').value) * (window.devicePixelRatio || 1));
    gl.bindVertexArray(vao);
    gl.drawArrays(gl.POINTS, 0, drawn.count);
    gl.bindVertexArray(null);
  }

  // ---- the mouse and the keys ----
  let drag = null;
  canvas.addEventListener('contextmenu', (e) => e.preventDefault());
  canvas.addEventListener('pointerdown', (e) => {
    drag = { x: e.clientX, y: e.clientY, pan: e.button === 2 || e.shiftKey };
    canvas.setPointerCapture(e.pointerId);
    canvas.classList.add('dragging');
  });
  canvas.addEventListener('pointermove', (e) => {
    if (!drag) return;
    const dx = e.clientX - drag.x, dy = e.clientY - drag.y;
    drag.x = e.clientX;
    drag.y = e.clientY;
    if (drag.pan) {
      const { right, up } = axes();
      const scale = 2 * camera.distance * Math.tan(camera.fov / 2) / Math.max(canvas.clientHeight, 1);
      for (let a = 0; a < 3; ++a) camera.target[a] += (-dx * right[a] + dy * up[a]) * scale;
    } else {
      camera.yaw -= dx * 0.008;
      camera.pitch = Math.max(-Math.PI / 2 + 1e-4, Math.min(Math.PI / 2 - 1e-4, camera.pitch + dy * 0.008));
    }
    dirty = true;
  });
  const endDrag = () => { drag = null; canvas.classList.remove('dragging'); };
  canvas.addEventListener('pointerup', endDrag);
  canvas.addEventListener('pointercancel', endDrag);
  canvas.addEventListener('wheel', (e) => {
    e.preventDefault();
    camera.distance = Math.max(0.05, camera.distance * Math.exp(e.deltaY * 0.0015));
    dirty = true;
  }, { passive: false });
  window.addEventListener('keydown', (e) => {
    if (e.target.tagName === 'INPUT' || e.target.tagName === 'SELECT') return;
    const k = e.key.toLowerCase();
    if (k === 't') setView('top');
    else if (k === 'f') setView('front');
    else if (k === 's') setView('side');
    else if (k === 'r') setView('fit');
    else if (k === ' ' && stats.recording) { send(stats.paused ? 'play' : 'pause'); e.preventDefault(); }
    else if (k === 'n' && stats.recording) send('step');
  });

  let seeking = false;
  $('colour').addEventListener('change', (e) => setColour(e.target.value));
  $('size').addEventListener('input', (e) => { $('size-value').textContent = e.target.value; dirty = true; });
  for (const name of ['top', 'front', 'side', 'fit']) $('view-' + name).addEventListener('click', () => setView(name));
  $('pause').addEventListener('click', () => send(stats.paused ? 'play' : 'pause'));
  $('step').addEventListener('click', () => send('step'));
  $('seek').addEventListener('input', (e) => { seeking = true; $('seek-value').textContent = e.target.value; });
  $('seek').addEventListener('change', (e) => { seeking = false; send('seek ' + e.target.value); });

  updateLegend();
  connect();
  requestAnimationFrame(draw);
})();

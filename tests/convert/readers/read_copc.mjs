// Reads a cloud-optimised LAZ file with the npm package copc (and its laz-perf),
// for the converter's tests: node read_copc.mjs NODE_MODULES FILE.copc.laz
//
// Walks the hierarchy from the root page through every page it points to,
// decompresses every node's chunk and checks that every node's parent is there and
// that each of its points lies inside the node's cube (within a step of the
// coordinates), and that a node with children holds no two points closer than its
// spacing's grid allows. laz-perf then decompresses the whole file through its chunk
// table.
// Prints a line "nodes,pages,levels,points,file_points", then the records of the
// nodes and those of the whole file, each as hex on a line, after a line "nodes"
// and a line "file". Any fault ends it with status 1 and a message.
import {pathToFileURL} from 'url';
import {readFileSync} from 'fs';
import {createRequire} from 'module';

const [modules, file] = process.argv.slice(2);
const require = createRequire(pathToFileURL(modules.endsWith('/') ? modules : modules + '/'));
const {Copc, Las} = require('copc');
const {createLazPerf} = require('laz-perf');

function fail(message) {
  process.stderr.write(`read_copc: ${file}: ${message}\n`);
  process.exit(1);
}
const hex = (bytes) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString('hex');

const lazPerf = await createLazPerf();
const copc = await Copc.create(file);
const {header, info} = copc;
const length = header.pointDataRecordLength;
const nodes = {};
let pages = 0;
for (const queue = [info.rootHierarchyPage]; queue.length > 0;) {
  const page = await Copc.loadHierarchyPage(file, queue.shift());
  ++pages;
  for (const [key, node] of Object.entries(page.nodes)) {
    if (key in nodes) fail(`node ${key} twice in the hierarchy`);
    nodes[key] = node;
  }
  queue.push(...Object.values(page.pages));
}
if (!('0-0-0-0' in nodes)) fail('no root node');

const out = [], records = [];
let levels = 0, points = 0;
for (const [key, node] of Object.entries(nodes)) {
  const [d, x, y, z] = key.split('-').map(Number);
  levels = Math.max(levels, d + 1);
  if (d > 0 && !(`${d - 1}-${x >> 1}-${y >> 1}-${z >> 1}` in nodes)) fail(`node ${key} has no parent`);
  if (node.pointCount === 0) continue;
  const data = await Copc.loadPointDataBuffer(file, header, node, lazPerf);
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  const size = (info.cube[3] - info.cube[0]) / 2 ** d;
  const low = [info.cube[0] + x * size, info.cube[1] + y * size, info.cube[2] + z * size];
  // A node with children holds points at its spacing: at most one in each cell of the grid
  // of the node's cube whose step is the spacing (the root's, halved at each level).
  const grid = Math.round((info.cube[3] - info.cube[0]) / info.spacing);
  const parent = [0, 1, 2, 3, 4, 5, 6, 7].some((o) =>
    `${d + 1}-${2 * x + (o & 1)}-${2 * y + (o >> 1 & 1)}-${2 * z + (o >> 2 & 1)}` in nodes);
  const cells = new Set();
  for (let i = 0; i < node.pointCount; ++i) {
    const cell = [];
    for (let k = 0; k < 3; ++k) {
      const v = view.getInt32(i * length + 4 * k, true) * header.scale[k] + header.offset[k];
      const slack = header.scale[k];
      if (!(v >= low[k] - slack && v <= low[k] + size + slack))
        fail(`point ${i} of node ${key}: ${'xyz'[k]} ${v} outside ${low[k]} .. ${low[k] + size}`);
      cell.push(Math.min(grid - 1, Math.max(0, Math.floor((v - low[k]) / size * grid))));
    }
    if (parent) {
      const at = cell.join(' ');
      if (cells.has(at)) fail(`point ${i} of node ${key} shares its cell ${at} of the spacing with another`);
      cells.add(at);
    }
    records.push(hex(data.subarray(i * length, (i + 1) * length)));
  }
  points += node.pointCount;
}
if (points !== header.pointCount) fail(`the nodes hold ${points} points, the header says ${header.pointCount}`);

// The whole file through laz-perf's own reader, which reads the chunk table.
const whole = readFileSync(file);
const all = await Las.PointData.decompressFile(new Uint8Array(whole.buffer, whole.byteOffset, whole.byteLength), lazPerf);
out.push(`${Object.keys(nodes).length},${pages},${levels},${points},${all.byteLength / length}`);
out.push('nodes');
for (const record of records) out.push(record);
out.push('file');
for (let i = 0; i * length < all.byteLength; ++i) out.push(hex(all.subarray(i * length, (i + 1) * length)));
process.stdout.write(out.join('\n') + '\n');

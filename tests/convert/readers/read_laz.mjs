// Decompresses LAZ with laz-perf (its WebAssembly build) and writes the records
// raw, for the converter's tests:
//   node read_laz.mjs NODE_MODULES file FILE.laz OUT
//     every point of the file; prints "count,format,length" of its header
//   node read_laz.mjs NODE_MODULES chunk CHUNK FORMAT LENGTH COUNT OUT
//     COUNT points of one chunk of records of FORMAT and LENGTH bytes
import {readFileSync, writeFileSync} from 'fs';
import {createRequire} from 'module';
import {resolve} from 'path';

const [modules, mode, ...rest] = process.argv.slice(2);
const require = createRequire(resolve(modules) + '/');
const {createLazPerf} = require('laz-perf');
const lazPerf = await createLazPerf();

function copyIn(bytes) {
  const at = lazPerf._malloc(bytes.length);
  lazPerf.HEAPU8.set(bytes, at);
  return at;
}

function readPoints(count, length, next) {
  const out = Buffer.alloc(count * length);
  const point = lazPerf._malloc(length);
  for (let i = 0; i < count; ++i) {
    next(point);
    out.set(lazPerf.HEAPU8.subarray(point, point + length), i * length);
  }
  return out;
}

if (mode === 'file') {
  const [file, outFile] = rest;
  const bytes = readFileSync(file);
  const reader = new lazPerf.LASZip();
  reader.open(copyIn(bytes), bytes.length);
  const count = reader.getCount(), length = reader.getPointLength();
  writeFileSync(outFile, readPoints(count, length, (p) => reader.getPoint(p)));
  process.stdout.write(`${count},${reader.getPointFormat()},${length}\n`);
} else if (mode === 'chunk') {
  const [file, format, length, count, outFile] = rest;
  const decoder = new lazPerf.ChunkDecoder();
  decoder.open(Number(format), Number(length), copyIn(readFileSync(file)));
  writeFileSync(outFile, readPoints(Number(count), Number(length), (p) => decoder.getPoint(p)));
} else {
  throw new Error(`unknown mode ${mode}`);
}

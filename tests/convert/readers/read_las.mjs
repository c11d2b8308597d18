// Reads a LAS file with loaders.gl and prints what it found as CSV, for the
// converter's tests: node read_las.mjs NODE_MODULES FILE.las
//
// loaders.gl's LAS 1.4 loader gives the positions (scale and offset applied),
// intensity, classification and the header. The GPS time, return numbers, point
// source ID, scanner channel and the Extra Bytes it does not decode: they are read
// here from the records, at the place and length that the loader's header gives,
// the Extra Bytes by the names and types of their VLR.
import {readFileSync} from 'fs';
import {pathToFileURL} from 'url';

const [modules, file] = process.argv.slice(2);
const base = pathToFileURL(modules.endsWith('/') ? modules : modules + '/');
const {parse} = await import(new URL('@loaders.gl/core/dist/index.js', base));
const {LAZRsLoader} = await import(new URL('@loaders.gl/las/dist/index.js', base));
// The loader fetches its decoder's WebAssembly by URL, which Node cannot for a file:
// it is handed the bytes instead.
const wasm = new URL('@loaders.gl/las/dist/libs/laz-rs-wasm/laz_rs_wasm.js', base);
const {initSync} = await import(wasm);
initSync({module: readFileSync(new URL('laz_rs_wasm_bg.wasm', wasm))});

const bytes = readFileSync(file);
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
const mesh = await parse(buffer, LAZRsLoader, {worker: false, las: {shape: 'mesh', fp64: true}});
const header = mesh.loaderData;
const view = new DataView(buffer);

const extraTypes = {1: ['getUint8', 1], 2: ['getInt8', 1], 3: ['getUint16', 2], 4: ['getInt16', 2], 5: ['getUint32', 4],
                    6: ['getInt32', 4], 9: ['getFloat32', 4], 10: ['getFloat64', 8]};
const extra = [];
for (let at = view.getUint16(94, true), r = 0; r < view.getUint32(100, true); ++r) {
  const user = new TextDecoder().decode(new Uint8Array(buffer, at + 2, 16)).replace(/\0.*$/s, '');
  const id = view.getUint16(at + 18, true), length = view.getUint16(at + 20, true);
  if (user === 'LASF_Spec' && id === 4) {
    for (let d = at + 54; d + 192 <= at + 54 + length; d += 192) {
      const name = new TextDecoder().decode(new Uint8Array(buffer, d + 4, 32)).replace(/\0.*$/s, '');
      extra.push({name, type: extraTypes[view.getUint8(d + 2)]});
    }
  }
  at += 54 + length;
}

const out = [];
out.push(['count', 'version', 'format', 'scale', 'offset', 'mins', 'maxs'].join(','));
out.push([mesh.header.vertexCount, header.versionAsString, header.pointsFormatId, header.scale.join(' '),
          header.offset.join(' '), header.mins.join(' '), header.maxs.join(' ')].join(','));
out.push(['x', 'y', 'z', 'intensity', 'classification', 'gps_time', 'return_number', 'number_of_returns',
          'point_source', 'scanner_channel', ...extra.map((e) => e.name)].join(','));
const position = mesh.attributes.POSITION.value, intensity = mesh.attributes.intensity.value;
const classification = mesh.attributes.classification.value;
for (let i = 0; i < mesh.header.vertexCount; ++i) {
  const at = header.pointsOffset + i * header.pointsStructSize;
  const row = [position[3 * i], position[3 * i + 1], position[3 * i + 2], intensity[i], classification[i],
               view.getFloat64(at + 22, true), view.getUint8(at + 14) & 15, view.getUint8(at + 14) >> 4,
               view.getUint16(at + 20, true), (view.getUint8(at + 15) >> 4) & 3];
  for (let e = 0, place = at + 30; e < extra.length; place += extra[e].type[1], ++e) row.push(view[extra[e].type[0]](place, true));
  out.push(row.join(','));
}
process.stdout.write(out.join('\n') + '\n');

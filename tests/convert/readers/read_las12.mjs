// Reads a LAS 1.2 file with loaders.gl's default LAS loader, which takes versions up
// to 1.3 only, and prints what it found as CSV, for the converter's tests:
// node read_las12.mjs NODE_MODULES FILE.las
//
// The loader gives the point count, the positions (scale and offset applied),
// intensity and classification. The version, the record format, the GPS time,
// return numbers, point source ID and the attributes after the core record it does
// not give: they are read here from the header and the records, at the places of
// record format 1, the attributes in the order and types that the README gives.
import {readFileSync} from 'fs';
import {pathToFileURL} from 'url';

const [modules, file] = process.argv.slice(2);
const base = pathToFileURL(modules.endsWith('/') ? modules : modules + '/');
const {parse} = await import(new URL('@loaders.gl/core/dist/index.js', base));
const {LASLoader} = await import(new URL('@loaders.gl/las/dist/index.js', base));

const bytes = readFileSync(file);
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
const mesh = await parse(buffer, LASLoader, {worker: false, las: {shape: 'mesh', fp64: true}});
const header = mesh.loaderData;
const view = new DataView(buffer);

const attributes = [['amplitude', 'getFloat32', 4], ['reflectance', 'getFloat32', 4], ['deviation', 'getInt16', 2],
                    ['flags', 'getUint16', 2], ['temperature', 'getFloat32', 4], ['frame', 'getUint32', 4]];
const out = [];
out.push(['count', 'version', 'format', 'record_length', 'scale', 'offset'].join(','));
out.push([mesh.header.vertexCount, view.getUint8(24) + view.getUint8(25) / 10, header.pointsFormatId,
          header.pointsStructSize, header.scale.join(' '), header.offset.join(' ')].join(','));
out.push(['x', 'y', 'z', 'intensity', 'classification', 'gps_time', 'return_number', 'number_of_returns',
          'point_source', ...attributes.map((a) => a[0])].join(','));
const position = mesh.attributes.POSITION.value, intensity = mesh.attributes.intensity.value;
const classification = mesh.attributes.classification.value;
for (let i = 0; i < mesh.header.vertexCount; ++i) {
  const at = header.pointsOffset + i * header.pointsStructSize;
  const row = [position[3 * i], position[3 * i + 1], position[3 * i + 2], intensity[i], classification[i],
               view.getFloat64(at + 20, true), view.getUint8(at + 14) & 7, (view.getUint8(at + 14) >> 3) & 7,
               view.getUint16(at + 18, true)];
  for (let a = 0, place = at + 28; a < attributes.length; place += attributes[a][2], ++a)
    row.push(view[attributes[a][1]](place, true));
  out.push(row.join(','));
}
process.stdout.write(out.join('\n') + '\n');

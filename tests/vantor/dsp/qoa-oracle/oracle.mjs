// Encodes 16-bit PCM with the qoa-format package, then decodes the file it
// made, and prints every slice word and every decoded sample.
//
//   node oracle.mjs INPUT
//
// INPUT: int32 LE channel count, int32 LE frame count, then the samples as
// int16 LE, interleaved. Output lines:
//   slice INDEX CHANNEL HEX      the 64-bit slice words, in stream order
//   decoded CHANNEL N V...       the decoded samples as integers
import { readFileSync } from "node:fs";
import { encode, decode } from "qoa-format";

const raw = readFileSync(process.argv[2]);
const channels = raw.readInt32LE(0);
const frames = raw.readInt32LE(4);

// The package maps negative floats with x 32768 and the others with
// x 32767 before flooring; pick floats that land on the integers exactly.
const channelData = [];
for (let c = 0; c < channels; c++) {
  const data = new Float32Array(frames);
  for (let i = 0; i < frames; i++) {
    const s = raw.readInt16LE(8 + 2 * (i * channels + c));
    data[i] = s < 0 ? (s + 0.5) / 32768 : (s + 0.5) / 32767;
  }
  channelData.push(data);
}
const file = Buffer.from(encode({ sampleRate: 48000, channelData }));

const lines = [];
if (file.toString("latin1", 0, 4) !== "qoaf") throw new Error("not a QOA file");
let pos = 8;
let sliceIndex = 0;
while (pos < file.length) {
  const frameChannels = file.readUInt8(pos);
  const frameSamples = file.readUInt16BE(pos + 4);
  const frameSize = file.readUInt16BE(pos + 6);
  const slices = Math.ceil(frameSamples / 20);
  let p = pos + 8 + 16 * frameChannels;
  for (let s = 0; s < slices; s++, sliceIndex++) {
    for (let c = 0; c < frameChannels; c++, p += 8) {
      const word = file.readBigUInt64BE(p);
      lines.push(`slice ${sliceIndex} ${c} ${word.toString(16)}`);
    }
  }
  pos += frameSize;
}

const decoded = decode(file);
for (let c = 0; c < channels; c++) {
  const ints = Array.from(decoded.channelData[c], (v) => Math.round(v < 0 ? v * 32768 : v * 32767));
  lines.push(`decoded ${c} ${ints.length} ${ints.join(" ")}`);
}
process.stdout.write(lines.join("\n") + "\n");

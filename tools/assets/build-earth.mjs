#!/usr/bin/env node
// Builds app/lines/assets/animations/earth.json, the small Lottie document behind the sign-in
// globe: a flat strip of the land ("Objects Outlines", 1372 x 331, groups "Group 1" for the land
// and "cities" for city dots) under a rotating parent and a scaled grandparent (the globe's
// centre), the globe's mask ellipse listed before it, a line drawn behind the globe ("moving
// line") and one in front of it ("moving line 3"). The land comes from the region map's
// geom.json (made by build-map.mjs), thinned out. Run by hand; the output is committed:
//   node tools/assets/build-earth.mjs
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const lines = join(dirname(fileURLToPath(import.meta.url)), "../../app/lines/assets");
const geom = JSON.parse(readFileSync(join(lines, "map/geom.json"), "utf8"));
const W = 1372, H = 331, FRAMES = 240;
const mercator = (lat) => Math.log(Math.tan(Math.PI / 4 + (lat * Math.PI) / 360)) * 180 / Math.PI;
const TOP = mercator(74), BOTTOM = mercator(-60);
// Map units (x 0..360, y from 74° north) to the strip; the strip ends at 60° south.
const toStrip = ([x, y]) => [+(x * W / 360).toFixed(1), +(y * H / (TOP - BOTTOM)).toFixed(1)];

// The figures of a map path text as absolute points.
function figures(text) {
  const result = [];
  for (const figure of text.split("M").slice(1)) {
    const numbers = figure.replace(/[lZz]/g, " ").trim().split(/[ ,]+/).map(Number);
    const points = [[numbers[0], numbers[1]]];
    for (let i = 2; i + 1 < numbers.length; i += 2) {
      const [x, y] = points[points.length - 1];
      points.push([x + numbers[i], y + numbers[i + 1]]);
    }
    result.push(points);
  }
  return result;
}

const staticValue = (k) => ({ a: 0, k });
const transform = () => ({ ty: "tr", p: staticValue([0, 0]), a: staticValue([0, 0]),
                           s: staticValue([100, 100]), r: staticValue(0), o: staticValue(100),
                           sk: staticValue(0), sa: staticValue(0), nm: "Transform" });
const fill = (rgb) => ({ ty: "fl", c: staticValue([...rgb, 1]), o: staticValue(100), r: 1, nm: "Fill 1" });
const stroke = (rgb, width) => ({ ty: "st", c: staticValue([...rgb, 1]), o: staticValue(100),
                                  w: staticValue(width), lc: 2, lj: 2, nm: "Stroke 1" });
const path = (vertices, closed) => ({
  ty: "sh", nm: "Path",
  ks: staticValue({ i: vertices.map(() => [0, 0]), o: vertices.map(() => [0, 0]), v: vertices, c: closed }),
});
const layerKs = (p, a, s, r = staticValue(0)) => ({ o: staticValue(100), r, p, a: staticValue(a), s: staticValue(s) });
const layer = (ind, ty, nm, ks, extra = {}) => ({ ddd: 0, ind, ty, nm, sr: 1, ks, ao: 0,
                                                  ip: 0, op: FRAMES, st: 0, bm: 0, ...extra });

// The land: figures wider than 4 units, points at least 2 units apart.
const land = [];
for (const points of figures(geom.land)) {
  const xs = points.map((p) => p[0]);
  if (Math.max(...xs) - Math.min(...xs) < 4) continue;
  const kept = [points[0]];
  for (const p of points) {
    const q = kept[kept.length - 1];
    if (Math.hypot(p[0] - q[0], p[1] - q[1]) >= 2) kept.push(p);
  }
  if (kept.length >= 3) land.push(path(kept.map(toStrip), true));
}
const cityAt = (lon, lat) => toStrip([lon >= -30 ? lon + 30 : lon + 390, mercator(74) - mercator(lat)]);
const cities = [[114.17, 22.3], [139.7, 35.68], [103.82, 1.35], [-118.24, 34.05], [-0.13, 51.5],
                [8.68, 50.11], [2.35, 48.86], [151.21, -33.87], [72.88, 19.08], [37.62, 55.75],
                [-46.63, -23.55], [-74.0, 40.71], [28.98, 41.01], [55.27, 25.2], [121.47, 31.23]]
  .map(([lon, lat]) => ({ ty: "el", nm: "City", p: staticValue(cityAt(lon, lat)), s: staticValue([9, 9]) }));

const outlinesShapes = [
  { ty: "gr", nm: "Group 1", it: [...land, fill([0.78, 0.84, 0.93]), transform()] },
  { ty: "gr", nm: "cities", it: [...cities, fill([0.24, 0.56, 0.97]), transform()] },
];
const movingLine = (name, rgb, from, to) => ({
  ty: "gr", nm: name, it: [path([from, [(from[0] + to[0]) / 2, Math.min(from[1], to[1]) - 60], to], false),
                           stroke(rgb, 2), transform()] });

const document = {
  v: "5.7.4", fr: 30, ip: 0, op: FRAMES, w: 400, h: 400, nm: "earth", ddd: 0, assets: [],
  layers: [
    layer(1, 4, "moving line 3", layerKs(staticValue([0, 0, 0]), [0, 0, 0], [100, 100, 100]),
          { shapes: [movingLine("line", [0.24, 0.56, 0.97], [120, 150], [300, 190])] }),
    layer(2, 4, "mask", layerKs(staticValue([200, 200, 0]), [0, 0, 0], [100, 100, 100]),
          { td: 1, shapes: [{ ty: "gr", nm: "Ellipse", it: [
              { ty: "el", nm: "Ellipse 1", p: staticValue([0, 0]), s: staticValue([300, 300]) },
              fill([1, 1, 1]), transform()] }] }),
    layer(3, 4, "Objects Outlines",
          { o: staticValue(100), r: staticValue(0),
            p: { a: 1, k: [{ t: 0, s: [0, 0, 0], i: { x: [1], y: [1] }, o: { x: [0], y: [0] } },
                           { t: FRAMES, s: [-686, 0, 0] }] },
            a: staticValue([686, 165.5, 0]), s: staticValue([50, 50, 100]) },
          { parent: 4, tt: 1, shapes: outlinesShapes }),
    layer(4, 3, "globe spin",
          layerKs(staticValue([0, 0, 0]), [0, 0, 0], [100, 100, 100],
                  // There and back, so that the loop's end meets its start.
                  { a: 1, k: [{ t: 0, s: [-8], i: { x: [1], y: [1] }, o: { x: [0], y: [0] } },
                              { t: FRAMES / 2, s: [8], i: { x: [1], y: [1] }, o: { x: [0], y: [0] } },
                              { t: FRAMES, s: [-8] }] }),
          { parent: 5 }),
    layer(5, 3, "globe", layerKs(staticValue([200, 200, 0]), [0, 0, 0], [100, 100, 100])),
    layer(6, 4, "moving line", layerKs(staticValue([0, 0, 0]), [0, 0, 0], [100, 100, 100]),
          { shapes: [movingLine("line", [0.55, 0.55, 0.55], [60, 260], [340, 120])] }),
  ],
};
mkdirSync(join(lines, "animations"), { recursive: true });
const text = JSON.stringify(document);
writeFileSync(join(lines, "animations/earth.json"), text);
console.log(`earth.json: ${land.length} land figures, ${text.length} bytes`);

#!/usr/bin/env node
// Builds app/lines/assets/map/geom.json, the region map's land and shared country borders, from
// the npm package world-atlas (Natural Earth 1:50m, public domain). Run by hand; the output is
// committed:
//   npm install --prefix /tmp/nv-assets --ignore-scripts world-atlas@2
//   node tools/assets/build-map.mjs /tmp/nv-assets/node_modules/world-atlas
// Map units: x = longitude + 30 from 30° west eastwards (+ 390 west of it), y = Y(74) - Y(lat)
// with the Mercator Y and the latitude clamped to [-80, 84]. Rings crossing 30° west are cut
// there and closed along the cut. Paths: "M x y" starts a figure, "l" switches to relative pairs,
// "Z" closes. TopoJSON is decoded here directly (a few lines) rather than through a library.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const source = process.argv[2];
if (!source) {
  console.error("usage: build-map.mjs <path of the world-atlas package>");
  process.exit(2);
}
const target = join(dirname(fileURLToPath(import.meta.url)), "../../app/lines/assets/map");
const MIN_STEP = 0.08;  // map units (about 0.4 px on a wide card); closer points are dropped

const mercator = (lat) => Math.log(Math.tan(Math.PI / 4 + (lat * Math.PI) / 360)) * 180 / Math.PI;
const TOP = mercator(74);
const project = ([lon, lat]) => [lon >= -30 ? lon + 30 : lon + 390,
                                 TOP - mercator(Math.min(84, Math.max(-80, lat)))];

// The topology's arcs as longitude/latitude points.
function decodeArcs(topology) {
  const [sx, sy] = topology.transform.scale;
  const [tx, ty] = topology.transform.translate;
  return topology.arcs.map((arc) => {
    let x = 0, y = 0;
    return arc.map(([dx, dy]) => {
      x += dx;
      y += dy;
      return [x * sx + tx, y * sy + ty];
    });
  });
}

function ringPoints(arcs, indexes) {
  const points = [];
  for (const index of indexes) {
    const arc = index >= 0 ? arcs[index] : arcs[~index].slice().reverse();
    points.push(...(points.length ? arc.slice(1) : arc));
  }
  return points;
}

// Where the segment a-b (longitude/latitude) meets 30° west, when it does.
function seamLatitude(a, b) {
  return a[1] + ((-30 - a[0]) * (b[1] - a[1])) / (b[0] - a[0]);
}
const crosses = (a, b) => (a[0] >= -30) !== (b[0] >= -30) && Math.abs(a[0] - b[0]) < 180;

// A line cut into runs at 30° west; each run ends and starts on the cut.
function cutLine(points) {
  const runs = [[points[0]]];
  for (let i = 1; i < points.length; ++i) {
    const a = points[i - 1], b = points[i];
    if (crosses(a, b)) {
      const lat = seamLatitude(a, b);
      runs[runs.length - 1].push([a[0] >= -30 ? -30 : -30.000001, lat]);
      runs.push([[b[0] >= -30 ? -30 : -30.000001, lat]]);
    }
    runs[runs.length - 1].push(b);
  }
  return runs;
}

// A closed ring as figures: whole, or cut at 30° west with its first and last run joined.
// A ring round a pole (an odd number of cuts) is left out: the map ends at 80° south.
function cutRing(points) {
  const runs = cutLine(points);
  if (runs.length === 1) return [points];
  if ((runs.length - 1) % 2 === 1) return [];
  const last = runs.pop();
  runs[0] = last.concat(runs[0].slice(1));
  return runs;
}

const fixed = (v) => (Math.round(v * 100) / 100 + 0).toFixed(2).replace(/\.?0+$/, "") || "0";

function pathOf(figure, close) {
  const projected = figure.map(project);
  const kept = [projected[0]];
  for (const p of projected.slice(1)) {
    const q = kept[kept.length - 1];
    if (Math.hypot(p[0] - q[0], p[1] - q[1]) >= MIN_STEP) kept.push(p);
  }
  if (kept.length < 2) return "";
  const rounded = kept.map(([x, y]) => [Math.round(x * 100), Math.round(y * 100)]);
  let text = `M${fixed(rounded[0][0] / 100)} ${fixed(rounded[0][1] / 100)}l`;
  for (let i = 1; i < rounded.length; ++i)
    text += `${fixed((rounded[i][0] - rounded[i - 1][0]) / 100)} ` +
            `${fixed((rounded[i][1] - rounded[i - 1][1]) / 100)} `;
  return text.trimEnd() + (close ? "Z" : "");
}

const land = JSON.parse(readFileSync(join(source, "land-50m.json"), "utf8"));
const landArcs = decodeArcs(land);
let landPath = "";
for (const geometry of land.objects.land.geometries) {
  const polygons = geometry.type === "Polygon" ? [geometry.arcs] : geometry.arcs;
  for (const polygon of polygons)
    for (const ring of polygon)
      for (const figure of cutRing(ringPoints(landArcs, ring))) landPath += pathOf(figure, true);
}

// Shared borders: the arcs two different countries use.
const countries = JSON.parse(readFileSync(join(source, "countries-50m.json"), "utf8"));
const countryArcs = decodeArcs(countries);
const users = new Map();
countries.objects.countries.geometries.forEach((geometry, owner) => {
  const polygons = geometry.type === "Polygon" ? [geometry.arcs]
                 : geometry.type === "MultiPolygon" ? geometry.arcs : [];
  for (const polygon of polygons)
    for (const ring of polygon)
      for (const index of ring) {
        const arc = index >= 0 ? index : ~index;
        if (!users.has(arc)) users.set(arc, new Set());
        users.get(arc).add(owner);
      }
});
let borderPath = "";
for (const [arc, owners] of [...users].sort((a, b) => a[0] - b[0]))
  if (owners.size > 1)
    for (const run of cutLine(countryArcs[arc])) borderPath += pathOf(run, false);

mkdirSync(target, { recursive: true });
writeFileSync(join(target, "geom.json"), JSON.stringify({ land: landPath, border: borderPath, hl: {} }));
writeFileSync(join(target, "LICENSE"),
              "geom.json is made by tools/assets/build-map.mjs from world-atlas (npm), which " +
                  "packages Natural Earth 1:50m data.\nNatural Earth is in the public domain.\n\n" +
                  "world-atlas is under this licence:\n\n" +
                  readFileSync(join(source, "LICENSE"), "utf8"));
console.log(`land ${landPath.length} bytes, borders ${borderPath.length} bytes`);

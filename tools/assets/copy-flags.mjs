#!/usr/bin/env node
// Copies the flag pictures the app ships (4:3, one per region code it names) from the npm
// package flag-icons, with its licence, into app/lines/assets/flags. Run by hand; the output is
// committed:
//   npm install --prefix /tmp/nv-assets --ignore-scripts flag-icons@7.6.0
//   node tools/assets/copy-flags.mjs /tmp/nv-assets/node_modules/flag-icons
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const codes = ("ae ar at au bd be bg br ca ch cl cn co cz de dk ee eg fi fr gb gr hk hu id ie il " +
               "in ir is it jp kh kr kz lt lu lv mn mo my ng nl no np nz pe ph pk pl pt ro ru sa " +
               "se sg si sk th tr tw ua us vn za").split(" ");
const source = process.argv[2];
if (!source) {
  console.error("usage: copy-flags.mjs <path of the flag-icons package>");
  process.exit(2);
}
const version = JSON.parse(readFileSync(join(source, "package.json"), "utf8")).version;
const target = join(dirname(fileURLToPath(import.meta.url)), "../../app/lines/assets/flags");
mkdirSync(target, { recursive: true });
for (const code of codes) copyFileSync(join(source, "flags/4x3", code + ".svg"), join(target, code + ".svg"));
writeFileSync(join(target, "LICENSE"),
              `The flag pictures are the 4x3 SVGs of flag-icons ${version} (npm), under this licence:\n\n` +
                  readFileSync(join(source, "LICENSE"), "utf8"));
console.log(`${codes.length} flags from flag-icons ${version}`);

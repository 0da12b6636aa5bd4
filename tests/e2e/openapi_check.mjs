// The gateway's OpenAPI document checked by a validator written by others,
// then used the way a REST client would: each path under the document's
// server is the tool's call.
//   node openapi_check.mjs <MCP URL>
// Prints one line per check and exits 0 only when every check holds.
import assert from "node:assert/strict";
import { check, finish } from "./checks.mjs";
import SwaggerParser from "@apidevtools/swagger-parser";

const mcpURL = process.argv[2];
if (!mcpURL) {
  console.error("usage: node openapi_check.mjs <MCP URL>");
  process.exit(2);
}
const link = mcpURL.replace(/\/mcp$/, "");

let document;
await check("serves the document as JSON", async () => {
  const response = await fetch(`${link}/openapi.json`);
  assert.equal(response.status, 200);
  assert.equal(response.headers.get("content-type"), "application/json");
  document = await response.json();
});

await check("the document is valid OpenAPI 3.1", async () => {
  const api = await SwaggerParser.validate(structuredClone(document));
  assert.equal(api.openapi, "3.1.0");
  assert.equal(api.info.title, "Quarrow");
  assert.deepEqual(api.servers, [{ url: link }]);
  assert.deepEqual(Object.keys(api.paths).sort(), [
    "/api/camera_snapshot",
    "/api/get_floor_plan",
    "/api/list_lights",
    "/api/set_light",
  ]);
});

await check("its paths call the tools", async () => {
  const server = document.servers[0].url;
  const set = await fetch(`${server}/api/set_light`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ name: "Ceiling", on: false }),
  });
  assert.equal(set.status, 200);
  assert.deepEqual(await set.json(), { ok: true, result: "Turned off Ceiling." });
  const snapshot = await fetch(`${server}/api/camera_snapshot`, { method: "POST" });
  const answer = await snapshot.json();
  assert.equal(answer.result, "The hall camera.");
  assert.match(answer.image, /^data:image\/png;base64,iVBOR/);
});

finish();

// An MCP client written by others (the official TypeScript SDK) against the
// agent gateway's test host: connect and initialize, list the tools, call
// them, read the results, end the session.
//   node mcp_client.mjs <MCP URL>
// Prints one line per check and exits 0 only when every check holds.
import assert from "node:assert/strict";
import { check, finish } from "./checks.mjs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { EmptyResultSchema } from "@modelcontextprotocol/sdk/types.js";

const url = process.argv[2];
if (!url) {
  console.error("usage: node mcp_client.mjs <MCP URL>");
  process.exit(2);
}

const client = new Client({ name: "claude-code", version: "1.0.0" });
const transport = new StreamableHTTPClientTransport(new URL(url));

await check("connects and initializes", async () => {
  await client.connect(transport);
  assert.deepEqual(client.getServerVersion(), { name: "quarrow", title: "Quarrow", version: "1.0" });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.equal(client.getInstructions(), "A test home with two lights.");
  assert.match(transport.sessionId ?? "", /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
});

await check("answers ping", async () => {
  assert.deepEqual(await client.ping(), {});
});

await check("lists the tools with descriptions and input schemas", async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((tool) => tool.name), ["list_lights", "set_light", "get_floor_plan", "camera_snapshot"]);
  for (const tool of tools) {
    assert.equal(typeof tool.description, "string");
    assert.equal(tool.inputSchema.type, "object");
  }
  assert.deepEqual(tools[1].inputSchema.required, ["name", "on"]);
});

await check("calls a tool and sees its effect", async () => {
  const set = await client.callTool({ name: "set_light", arguments: { name: "Desk lamp", on: true } });
  assert.deepEqual(set.content, [{ type: "text", text: "Turned on Desk lamp." }]);
  assert.equal(set.summary, undefined, "the activity summary stays with the host");
  const list = await client.callTool({ name: "list_lights", arguments: {} });
  assert.deepEqual(list.structuredContent, {
    lights: [
      { name: "Ceiling", on: true },
      { name: "Desk lamp", on: true },
    ],
  });
});

await check("receives an image", async () => {
  const snapshot = await client.callTool({ name: "camera_snapshot", arguments: {} });
  assert.equal(snapshot.content.length, 2);
  assert.equal(snapshot.content[1].type, "image");
  assert.equal(snapshot.content[1].mimeType, "image/png");
  assert.equal(Buffer.from(snapshot.content[1].data, "base64").subarray(1, 4).toString(), "PNG");
});

await check("a failing tool is a result with isError", async () => {
  const failed = await client.callTool({ name: "set_light", arguments: { name: "Attic", on: true } });
  assert.equal(failed.isError, true);
  assert.deepEqual(failed.content, [{ type: "text", text: "There is no such light." }]);
});

await check("lists no prompts and refuses an unknown method", async () => {
  assert.deepEqual(await client.listPrompts({}), { prompts: [] });
  await assert.rejects(client.request({ method: "tools/destroy" }, EmptyResultSchema), (error) => {
    assert.equal(error.code, -32601);
    assert.match(error.message, /Method not found: tools\/destroy/);
    return true;
  });
});

await check("ends the session", async () => {
  await transport.terminateSession();
  await client.close();
});

finish();

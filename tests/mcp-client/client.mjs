// Drives the local MCP server with the official SDK client over one transport: streamable HTTP
// with the bearer token, stdio through the program's --mcp bridge with the endpoint and token in
// its environment, or stdio-discovery, where the bridge gets nothing but the user's folders and
// finds the server through its discovery file, as clients set up by hand start it. Runs initialize and
// tools/list, then the plan read from standard input: a JSON array of calls, each
// {"name": TOOL, "arguments": {...}}, made one after another in order. Prints one JSON line:
//
//   {"transport", "server", "instructions", "tools", "results": [{"name", "isError", "text"}]}
//
// A tool's error result is reported, not fatal: the caller decides what each call should give.
// Anything else that fails (connecting, a JSON-RPC error, a malformed result) exits 1 with the
// reason on standard error.
//
//   node client.mjs --transport http|stdio|stdio-discovery --url URL --token TOKEN [--program PATH] < plan.json

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

function parseArguments(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i += 2) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(`${flag} needs a value`);
    if (flag === "--transport") options.transport = value;
    else if (flag === "--url") options.url = value;
    else if (flag === "--token") options.token = value;
    else if (flag === "--program") options.program = value;
    else throw new Error(`unknown option ${flag}`);
  }
  for (const required of ["transport", "url", "token"])
    if (!options[required]) throw new Error(`--${required} is required`);
  if (options.transport !== "http" && !options.program) throw new Error("--program is required for stdio");
  if (!["http", "stdio", "stdio-discovery"].includes(options.transport))
    throw new Error(`unknown transport ${options.transport}`);
  return options;
}

async function readPlan() {
  const chunks = [];
  for await (const chunk of process.stdin) chunks.push(chunk);
  const text = Buffer.concat(chunks).toString("utf8").trim();
  const plan = text === "" ? [] : JSON.parse(text);
  if (!Array.isArray(plan)) throw new Error("the plan must be a JSON array of calls");
  return plan.map((call) => ({ name: String(call.name), arguments: call.arguments ?? {} }));
}

function makeTransport(options) {
  if (options.transport === "http")
    return new StreamableHTTPClientTransport(new URL(options.url), {
      requestInit: { headers: { Authorization: `Bearer ${options.token}` } },
    });
  if (options.transport === "stdio-discovery") {
    // Only where the user's files are: no endpoint, no token, no session bus.
    const env = {};
    for (const name of ["HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"])
      if (process.env[name] !== undefined) env[name] = process.env[name];
    return new StdioClientTransport({ command: options.program, args: ["--mcp"], env, stderr: "inherit" });
  }
  return new StdioClientTransport({
    command: options.program,
    args: ["--mcp"],
    // The whole environment, so the bridge sees the same folders as the test that started it.
    env: { ...process.env, TAVIX_MAIL_MCP_URL: options.url, TAVIX_MAIL_MCP_TOKEN: options.token },
    stderr: "inherit",
  });
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const plan = await readPlan();
  const transport = makeTransport(options);
  const client = new Client({ name: "tavix-mail-check", version: "1.0.0" });
  await client.connect(transport);
  try {
    const { tools } = await client.listTools();
    const toolNames = tools.map((tool) => tool.name);
    const results = [];
    for (const call of plan) {
      if (!toolNames.includes(call.name)) throw new Error(`tools/list has no tool ${call.name}`);
      const result = await client.callTool({ name: call.name, arguments: call.arguments });
      if (!Array.isArray(result.content) || result.content.length !== 1 || result.content[0].type !== "text")
        throw new Error(`${call.name} gave no single text content: ${JSON.stringify(result)}`);
      results.push({ name: call.name, isError: result.isError === true, text: result.content[0].text });
    }
    console.log(JSON.stringify({
      transport: options.transport,
      server: client.getServerVersion(),
      instructions: client.getInstructions() ?? null,
      tools,
      results,
    }));
  } finally {
    await client.close();
  }
}

main().catch((error) => {
  console.error(`mcp client check failed: ${error?.stack ?? error}`);
  process.exit(1);
});

// Drives the local MCP server with the official SDK client, over streamable HTTP with the bearer
// token and over stdio through the program's --mcp bridge. Each transport runs initialize and
// tools/list, then calls every tool named with --call. Prints one JSON line per transport; exits
// 1 with the reason on standard error when anything fails.
//
//   node client.mjs --url URL --token TOKEN --program PATH [--call NAME[=JSON_ARGUMENTS]]...

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

function parseArguments(argv) {
  const options = { calls: [] };
  for (let i = 0; i < argv.length; i += 2) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(`${flag} needs a value`);
    if (flag === "--url") options.url = value;
    else if (flag === "--token") options.token = value;
    else if (flag === "--program") options.program = value;
    else if (flag === "--call") {
      const equals = value.indexOf("=");
      options.calls.push(equals < 0 ? { name: value, arguments: {} }
                                    : { name: value.slice(0, equals), arguments: JSON.parse(value.slice(equals + 1)) });
    } else throw new Error(`unknown option ${flag}`);
  }
  for (const required of ["url", "token", "program"])
    if (!options[required]) throw new Error(`--${required} is required`);
  return options;
}

async function exercise(label, transport, calls) {
  const client = new Client({ name: "tavix-mail-check", version: "1.0.0" });
  await client.connect(transport);
  try {
    const server = client.getServerVersion();
    const { tools } = await client.listTools();
    const toolNames = tools.map((tool) => tool.name);
    const results = {};
    for (const call of calls) {
      if (!toolNames.includes(call.name)) throw new Error(`${label}: tools/list has no tool ${call.name}`);
      const result = await client.callTool({ name: call.name, arguments: call.arguments });
      if (result.isError) throw new Error(`${label}: ${call.name} failed: ${JSON.stringify(result.content)}`);
      results[call.name] = result.content;
    }
    console.log(JSON.stringify({ transport: label, server, tools: toolNames, results }));
  } finally {
    await client.close();
  }
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  await exercise("http", new StreamableHTTPClientTransport(new URL(options.url), {
    requestInit: { headers: { Authorization: `Bearer ${options.token}` } },
  }), options.calls);
  await exercise("stdio", new StdioClientTransport({
    command: options.program,
    args: ["--mcp"],
    // The whole environment, so the bridge sees the same folders as the test that started it.
    env: { ...process.env, TAVIX_MAIL_MCP_URL: options.url, TAVIX_MAIL_MCP_TOKEN: options.token },
    stderr: "inherit",
  }), options.calls);
}

main().catch((error) => {
  console.error(`mcp client check failed: ${error?.stack ?? error}`);
  process.exit(1);
});

// Runs the SQL on standard input in DuckDB, in the current folder, as the
// duckdb shell would, and prints the last statement's rows, TAB between
// fields, NULL as nothing.  NODE_PATH names where @duckdb/node-api is.
const { DuckDBInstance } = require('@duckdb/node-api');

(async () => {
	let sql = '';
	for await (const chunk of process.stdin)
		sql += chunk;
	const db = await DuckDBInstance.create(':memory:');
	const rows = (await (await db.connect()).runAndReadAll(sql)).getRowsJS();
	process.stdout.write(rows.map((r) => r.map((f) => (f === null ? '' : String(f))).join('\t') + '\n').join(''));
})().catch((e) => {
	process.stderr.write('duckdb: ' + e.message + '\n');
	process.exit(1);
});

// DuckDB doing what reljoiner does, for bench/limits.sh: the CSV files of
// a workload read as text, joined left to right by NATURAL JOIN, written to
// a CSV file; under a memory limit of its own, spilling to a folder.
//
//   node bench/duckdb_join.mjs MEMORY_LIMIT TEMP_DIR OUT.csv A.csv B.csv ...
import { createRequire } from 'node:module';

const require = createRequire(new URL('./node/', import.meta.url));
const { DuckDBInstance } = require('@duckdb/node-api');

const [memoryLimit, tempDir, out, ...csvs] = process.argv.slice(2);
const instance = await DuckDBInstance.create(':memory:', {
  memory_limit: memoryLimit,
  temp_directory: tempDir,
  threads: '2',
});
const connection = await instance.connect();
const quoted = (s) => "'" + s.replaceAll("'", "''") + "'";
const names = csvs.map((_, i) => `t${i}`);
for (const [i, csv] of csvs.entries()) {
  await connection.run(
    `CREATE TABLE ${names[i]} AS SELECT * FROM read_csv(${quoted(csv)}, header = true, ` +
    `all_varchar = true, buffer_size = 1048576)`);
}
await connection.run(
  `COPY (SELECT * FROM ${names.join(' NATURAL JOIN ')}) TO ${quoted(out)} (HEADER false)`);

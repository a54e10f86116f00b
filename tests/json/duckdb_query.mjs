// Runs SQL statements in an in-memory DuckDB and writes the rows of each as
// JSON (values as getRowObjectsJson gives them: BIGINT as a string).
// Usage: node duckdb_query.mjs < {"statements": ["SQL", ...]}
import { DuckDBInstance } from "@duckdb/node-api";
import { readFileSync } from "node:fs";

const { statements } = JSON.parse(readFileSync(0, "utf8"));
const instance = await DuckDBInstance.create(":memory:");
const connection = await instance.connect();
const results = [];
for (const sql of statements) {
  const reader = await connection.runAndReadAll(sql);
  results.push(reader.getRowObjectsJson());
}
process.stdout.write(JSON.stringify({ results }) + "\n");

// Validates an OpenAPI 3 document: parsed as YAML (a duplicate key is an
// error), every $ref resolved, and the whole checked against the OpenAPI
// schema of its version by swagger-parser, as package-lock.json pins it. Then
// what that schema cannot say: operationIds are unique, each path's template
// parameters are exactly its `in: path` parameters, and every name in a
// schema's `required` list is one of its properties. Prints every error and
// exits 1 on any.
//   node openapi_valid.mjs DOCUMENT
import SwaggerParser from "@apidevtools/swagger-parser";

const methods = ["get", "put", "post", "delete", "options", "head", "patch", "trace"];

// The errors of a document that already matches the schema, as "where: what".
function semanticErrors(api) {
  const errors = [];
  const operationIds = new Map();
  for (const [path, item] of Object.entries(api.paths ?? {})) {
    const templated = [...path.matchAll(/\{([^}]+)\}/g)].map((match) => match[1]);
    for (const method of methods.filter((name) => item[name])) {
      const operation = item[method];
      const where = `${method.toUpperCase()} ${path}`;
      if (operation.operationId !== undefined) {
        const earlier = operationIds.get(operation.operationId);
        if (earlier) errors.push(`${where}: operationId ${operation.operationId} is also ${earlier}'s`);
        operationIds.set(operation.operationId, where);
      }
      const declared = [...(item.parameters ?? []), ...(operation.parameters ?? [])]
        .filter((parameter) => parameter.in === "path")
        .map((parameter) => parameter.name);
      for (const name of templated.filter((name) => !declared.includes(name)))
        errors.push(`${where}: the path parameter {${name}} is not declared`);
      for (const name of declared.filter((name) => !templated.includes(name)))
        errors.push(`${where}: the path parameter ${name} is not in the path`);
    }
  }
  const seen = new Set();
  const visit = (node, where) => {
    if (node === null || typeof node !== "object" || seen.has(node)) return;
    seen.add(node);
    if (!Array.isArray(node) && Array.isArray(node.required) && node.properties)
      for (const name of node.required.filter((name) => !(name in node.properties)))
        errors.push(`${where}: required ${name} is not among its properties`);
    for (const [key, child] of Object.entries(node)) visit(child, `${where}/${key}`);
  };
  visit(api.components?.schemas ?? {}, "#/components/schemas");
  return errors;
}

const [document] = process.argv.slice(2);
if (!document) {
  console.error("usage: node openapi_valid.mjs DOCUMENT");
  process.exit(2);
}
let api;
try {
  api = await SwaggerParser.validate(document);
} catch (error) {
  console.error(`${document} is not a valid OpenAPI document: ${error.message}`);
  for (const detail of error.details ?? [])
    console.error(`  at ${detail.instancePath || detail.path?.join("/") || "(root)"}: ${detail.message}`);
  process.exit(1);
}
const errors = semanticErrors(api);
if (errors.length > 0) {
  console.error(`${document} is not a valid OpenAPI document:`);
  for (const error of errors) console.error(`  ${error}`);
  process.exit(1);
}
console.log(`${document} is a valid OpenAPI ${api.openapi} document` +
  ` (${Object.keys(api.paths ?? {}).length} paths, swagger-parser)`);

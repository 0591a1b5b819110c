// The JSON documents of varnock-inspect checked against the schemas the package ships
// (packaging/schemas), by tests/inspect/validate_json.py with Debian's python3-jsonschema. Every
// test that reads a JSON document of the command checks it so.
#pragma once

#include <string>
#include <vector>

namespace varnock::inspect::testing {

// The problems the schema of `document` (areas, list, check, plan, files, duplicates) finds in
// `json`, one a line; empty when it is valid. A missing validator is a problem too.
std::string JsonSchemaProblems(const std::string& document, const std::string& json);

// The document that varnock-inspect's `arguments` ask for as JSON, or "" when they ask for no JSON
// (another format, help, no command).
std::string JsonDocumentOf(const std::vector<std::string>& arguments);

}  // namespace varnock::inspect::testing

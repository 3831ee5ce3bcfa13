#pragma once
// Reading the small value fields of this area's components from templates.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Math.h"
#include "engine/Template.h"

// A field of three numbers ([x, y, z]) into `out` when present; another count fails naming it.
inline void ReadVector3(const nlohmann::json& fields, const char* field, engine::Vector3& out, engine::TemplateContext& context) {
    std::vector<float> v;
    context.Read(fields, field, v);
    if (v.empty()) return;
    if (v.size() != 3) context.Fail(field, "expected three numbers");
    out = {v[0], v[1], v[2]};
}

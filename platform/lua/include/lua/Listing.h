#pragma once
// What the scripts can reach, read from the binding layer's own records in a state: one entry
// per bound class with the names of its statics, methods and properties. Read-only: it
// changes nothing in the state. Test tools walk it (the script-API fuzzer); the app never needs
// it.

#include <string>
#include <vector>

namespace lua {

class State;

struct BoundClass {
    std::string name;                       // dotted script name
    std::string parent;                     // the bound base class, "" when none
    std::vector<std::string> statics;       // Class.name(...)
    std::vector<std::string> methods;       // object:name(...), this class's own
    std::vector<std::string> getters;       // object.name read
    std::vector<std::string> setters;       // object.name = v
    std::vector<std::string> staticGetters; // Class.name read
    std::vector<std::string> staticSetters; // Class.name = v
};

// Every class declared in the state, sorted by name; each list sorted.
std::vector<BoundClass> ListBoundClasses(const State& state);

}  // namespace lua

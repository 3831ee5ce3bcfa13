#!/usr/bin/env python3
"""scripts/check-layers run on small project trees written for each case.

usage: check_layers_test.py <path of scripts/check-layers>
"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = None

TABLE_HEAD = "| rank | layer | folders | why here |\n|---|---|---|---|\n"
ROWS = [
    "| 1 | platform | platform/engine | includes nothing of ours |",
    "| 2 | platform libraries | platform/lua | uses the engine |",
    "| 4 | foundation | src/core | uses platform/ |",
    "| 5 | net | src/net | uses the foundation |",
]

# A tree that keeps to the order: same-rank, downward and outside includes, resolved against the
# including folder, src/, tests/ and the platform include folders, in quotes and in angles.
CLEAN = {
    "platform/engine/include/engine/Object.h": "#pragma once\n#include <vector>\n",
    "platform/engine/src/Object.cpp": '#include "engine/Object.h"\n#include "Internal.h"\n',
    "platform/engine/src/Internal.h": "#pragma once\n",
    "platform/lua/include/lua/State.h": '#pragma once\n#include <engine/Object.h>\n',
    "src/core/Logger.h": '#pragma once\n#include "engine/Object.h"\n#include "zlib.h"\n#include <openssl/ssl.h>\n',
    "src/core/Logger.cpp": '#include "core/Logger.h"\n#include "lua/State.h"\n',
    "src/net/Http.h": '#pragma once\n#include "core/Logger.h"\n',
    "src/net/Http.cpp": '#include "Http.h"\n  #  include "net/Http.h"\n',
    "tests/src/net/http_test.cpp": '#include "net/Http.h"\n#include "src/core/core_support.h"\n',
    "tests/src/core/core_support.h": '#pragma once\n#include "core/Logger.h"\n',
    "src/net/CMakeLists.txt": "radav_area(net DEPS radav_core)\n",
    "README.md": "not a source\n",
}


def table(rows=ROWS, head=TABLE_HEAD):
    return "# Architecture\n\n## Layers\n\nprose\n\n## Layer table\n\nWhat it is.\n\n" + head + \
        "\n".join(rows) + "\n\n## The engine layer\n\n| a | b |\n|---|---|\n"


def run(files, doc):
    with tempfile.TemporaryDirectory() as root:
        for path, text in list(files.items()) + ([("docs/architecture.md", doc)] if doc is not None else []):
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout, done.stderr


class CheckLayers(unittest.TestCase):
    def test_a_tree_that_keeps_the_order_passes_with_one_line(self):
        code, out, err = run(CLEAN, table())
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "")
        self.assertEqual(len(out.splitlines()), 1, out)
        self.assertRegex(out, r"^check-layers: 10 files, 12 project includes, 4 layers")

    def test_includes_against_the_order_fail_naming_file_line_include_and_both_layers(self):
        cases = [
            # (what, files added to the clean tree, rows, what stderr names)
            ("upward include in quotes", {"src/core/Config.cpp": '#include <string>\n#include "net/Http.h"\n'}, ROWS,
             ['src/core/Config.cpp:2: #include "net/Http.h"', "foundation (rank 4, src/core)",
              "net (rank 5, src/net)"]),
            ("upward include in angles", {"platform/engine/src/Net.cpp": "#include <lua/State.h>\n"}, ROWS,
             ["platform/engine/src/Net.cpp:1: #include <lua/State.h>", "platform (rank 1, platform/engine)",
              "platform libraries (rank 2, platform/lua)"]),
            ("upward through a relative path", {"src/core/Up.h": '#include "../net/Http.h"\n'}, ROWS,
             ['src/core/Up.h:1: #include "../net/Http.h"', "src/net/Http.h"]),
            ("a test takes the rank of its folder", {"tests/src/core/logger_test.cpp": '#include "net/Http.h"\n'}, ROWS,
             ['tests/src/core/logger_test.cpp:1: #include "net/Http.h"', "foundation (rank 4, src/core)"]),
            ("a test helper of a higher folder", {"tests/src/core/t_test.cpp": '#include "src/net/net_support.h"\n',
                                                  "tests/src/net/net_support.h": "#pragma once\n"}, ROWS,
             ['tests/src/core/t_test.cpp:1: #include "src/net/net_support.h"', "net (rank 5, src/net)"]),
            ("platform includes src even at the same rank",
             {"platform/lua/src/Log.cpp": '#include "core/Logger.h"\n'},
             ["| 1 | platform | platform/engine | includes nothing of ours |",
              "| 2 | low | platform/lua, src/core | side by side |",
              "| 5 | net | src/net | uses the foundation |"],
             ['platform/lua/src/Log.cpp:1: #include "core/Logger.h": platform/ never includes src/',
              "low (rank 2, platform/lua) -> low (rank 2, src/core)"]),
            ("the longest listed folder wins", {"src/net/legacy/Old.cpp": '#include "net/Http.h"\n'},
             ["| 1 | platform | platform/engine | x |", "| 2 | platform libraries | platform/lua | x |",
              "| 3 | legacy | src/net/legacy | x |", "| 4 | foundation | src/core | x |",
              "| 5 | net | src/net | x |"],
             ['src/net/legacy/Old.cpp:1: #include "net/Http.h"', "legacy (rank 3, src/net/legacy)",
              "net (rank 5, src/net)"]),
        ]
        for what, extra, rows, named in cases:
            with self.subTest(what):
                code, out, err = run({**CLEAN, **extra}, table(rows))
                self.assertEqual(code, 1, out + err)
                for text in named:
                    self.assertIn(text, err)
                self.assertEqual(len(err.splitlines()), 2, err)  # the fault and the summary
                self.assertIn("check-layers: 1 fault(s)", err)

    def test_link_lists_against_the_order_fail_naming_the_call_and_both_layers(self):
        areas = {
            "platform/lua/CMakeLists.txt": "add_library(radav_lua_error INTERFACE)\n"
                                           "radav_library(radav_lua SOURCES src/State.cpp DEPS radav_engine)\n",
            "src/core/CMakeLists.txt": "# radav_area(core DEPS radav_net): a comment is no link\n"
                                       "radav_area(core DEPS radav_lua radav_lua_error fmt::fmt)\n",
            "src/net/CMakeLists.txt": "radav_area(net DEPS radav_core\n  LUA_DEPS radav_core_lua)\n",
            "tests/src/net/CMakeLists.txt": "radav_test_dir(net DEPS radav_net radav_net_lua radav_core)\n",
        }
        code, out, err = run({**CLEAN, **areas}, table())
        self.assertEqual(code, 0, err)
        self.assertIn("7 library links: every include and link keeps to the order", out)
        cases = [
            # (what, CMakeLists.txt replaced, what stderr names)
            ("an area's DEPS", {"src/core/CMakeLists.txt": "radav_area(core\n DEPS radav_lua radav_net)\n"},
             ["src/core/CMakeLists.txt:1: radav_core links radav_net", "foundation (rank 4, src/core)",
              "net (rank 5, src/net)"]),
            ("an area's bindings", {"src/core/CMakeLists.txt": "radav_area(core LUA_DEPS radav_net_lua)\n"},
             ["src/core/CMakeLists.txt:1: radav_core links radav_net_lua"]),
            ("a link added after the area", {"src/net/CMakeLists.txt": "radav_area(net DEPS radav_core)\n"
                                                                      "target_link_libraries(radav_core PUBLIC radav_net)\n"},
             ["src/net/CMakeLists.txt:2: radav_core links radav_net", "foundation (rank 4, src/core)"]),
            ("a platform library", {"platform/lua/CMakeLists.txt": "radav_library(radav_lua SOURCES src/State.cpp\n"
                                                                   "  DEPS radav_engine radav_core)\n"},
             ["platform/lua/CMakeLists.txt:1: radav_lua links radav_core",
              "platform libraries (rank 2, platform/lua)"]),
            ("a test folder", {"tests/src/core/CMakeLists.txt": "radav_test_dir(core DEPS radav_core radav_net)\n"},
             ["tests/src/core/CMakeLists.txt:1: the tests core_* links radav_net", "foundation (rank 4, src/core)"]),
            ("a list of libraries made for a later call",
             {"tests/src/core/CMakeLists.txt": "set(deps radav_core)\nlist(APPEND deps radav_net)\n"
                                               "radav_test_dir(core DEPS ${deps})\n"},
             ["tests/src/core/CMakeLists.txt:2: deps links radav_net"]),
            ("a test defined elsewhere takes its source's rank",
             {"src/net/CMakeLists.txt": "radav_area(net DEPS radav_core)\n"
                                        "radav_test(t SOURCES ${PROJECT_SOURCE_DIR}/tests/src/core/t.cpp DEPS radav_net)\n"},
             ["src/net/CMakeLists.txt:2: t links radav_net", "foundation (rank 4, src/core)"]),
        ]
        for what, changed, named in cases:
            with self.subTest(what):
                code, out, err = run({**CLEAN, **areas, **changed}, table())
                self.assertEqual(code, 1, out + err)
                for text in named:
                    self.assertIn(text, err)
                self.assertEqual(len(err.splitlines()), 2, err)

    def test_a_file_in_no_row_fails_and_is_named(self):
        for path in ("src/ui/View.cpp", "tests/src/ui/view_test.cpp", "tools/pack/main.cpp"):
            with self.subTest(path):
                code, _, err = run({**CLEAN, path: '#include "net/Http.h"\n'}, table())
                self.assertEqual(code, 1)
                self.assertIn(f"{path}: lies in no row of the layer table", err)

    def test_a_table_that_cannot_be_read_fails_with_a_clear_message(self):
        head = TABLE_HEAD
        cases = [
            ("no document", None, "docs/architecture.md: cannot be read"),
            ("no section", "# Architecture\n\n## Layers\n", 'no section "## Layer table"'),
            ("no table in the section", "## Layer table\n\nsoon\n\n## Next\n| a |\n", "holds no table"),
            ("other columns", table(head="| rank | layer | folders |\n|---|---|---|\n"),
             "line 11: the table's columns are '| rank | layer | folders | why here |'"),
            ("no separator", table(head="| rank | layer | folders | why here |\n"), "separator row"),
            ("rank not a number", table(ROWS[:1] + ["| two | platform libraries | platform/lua | x |"]),
             "line 14: the rank 'two' is not a whole number"),
            ("ranks not rising", table([ROWS[1], ROWS[0]]), "rank 1 follows rank 2"),
            ("a cell missing", table(["| 1 | platform | platform/engine |"]), "3 cells, the table has 4 columns"),
            ("no folders", table(["| 1 | platform |  | x |"]), "comma-separated list"),
            ("an empty folder in the list", table(["| 1 | platform | platform/engine, | x |"]), "comma-separated list"),
            ("no reason", table(["| 1 | platform | platform/engine |  |"]), "does not say why it is there"),
            ("a folder outside the project", table(["| 1 | platform | ../engine | x |"]),
             "the folder '../engine' is not a path inside the project"),
            ("a folder twice", table(["| 1 | platform | platform/engine | x |", "| 2 | again | platform/engine/ | x |"]),
             "the folder 'platform/engine' is listed twice (ranks 1 and 2)"),
            ("no rows", table([]), "the table has no rows"),
        ]
        for what, doc, message in cases:
            with self.subTest(what):
                code, out, err = run(CLEAN, doc)
                self.assertEqual(code, 1, out + err)
                self.assertEqual(out, "")
                self.assertIn(message, err)
                self.assertTrue(err.startswith("check-layers: "), err)

    def test_a_root_that_is_no_folder_is_refused(self):
        done = subprocess.run([sys.executable, CHECK, "/nonexistent/radav"], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 2)
        self.assertIn("is not a folder", done.stderr)


if __name__ == "__main__":
    CHECK = sys.argv.pop(1)
    unittest.main()

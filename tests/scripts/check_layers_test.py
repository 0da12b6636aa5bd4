#!/usr/bin/env python3
"""The layer check on small source trees made for each case."""
import importlib.util
import pathlib
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers.py"
spec = importlib.util.spec_from_file_location("check_layers", SCRIPT)
check_layers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_layers)


def faults_of(files):
    """The check's faults for a tree of `files` (path: the paths it includes)."""
    with tempfile.TemporaryDirectory() as folder:
        top = pathlib.Path(folder)
        for path, includes in files.items():
            (top / path).parent.mkdir(parents=True, exist_ok=True)
            (top / path).write_text("".join(f'#include "{target}"\n' for target in includes))
        return check_layers.check(top, sorted(files))


class IncludeCyclesInsideTheApplication(unittest.TestCase):
    def test_folders_that_include_each_other_are_refused_with_the_includes_named(self):
        cases = {
            "two folders": {
                "app/model/home.cpp": ["app/refresh/cycle.h"],
                "app/refresh/cycle.h": ["app/model/home.h"],
                "app/model/home.h": [],
            },
            "three folders round": {
                "app/a/one.h": ["app/b/two.h"],
                "app/b/two.h": ["app/c/three.h"],
                "app/c/three.h": ["app/a/one.h"],
            },
            "through a deeper subfolder": {
                "app/a/inner/one.cpp": ["app/b/two.h"],
                "app/b/two.h": ["app/a/one.h"],
                "app/a/one.h": [],
            },
        }
        for name, files in cases.items():
            with self.subTest(name):
                faults = faults_of(files)
                self.assertEqual(len(faults), 1, faults)
                self.assertIn("include cycle between", faults[0])
                for path, includes in files.items():
                    for target in includes:
                        self.assertIn(f"{path}:1 includes {target}", faults[0])

    def test_includes_one_way_only_and_tests_that_reach_both_sides_pass(self):
        files = {
            "app/main.cpp": ["app/shell/shell.h", "app/model/home.h"],
            "app/shell/shell.h": ["app/model/home.h", "app/refresh/cycle.h"],
            "app/refresh/cycle.h": ["app/model/home.h", "core/runtime/executor.h"],
            "app/model/home.h": ["app/model/state.h", "core/runtime/executor.h"],
            "app/model/state.h": [],
            "core/runtime/executor.h": [],
            "tests/app/model/home_test.cpp": ["app/refresh/cycle.h"],
            "tests/app/refresh/cycle_test.cpp": ["app/model/home.h"],
        }
        self.assertEqual(faults_of(files), [])

    def test_the_layers_still_hold(self):
        faults = faults_of({
            "core/runtime/executor.h": ["app/model/home.h"],
            "app/model/home.h": [],
        })
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("may include only lower layers", faults[0])


def page_faults_of(files):
    """The check's faults for a tree of page `files` (path: its source text)."""
    with tempfile.TemporaryDirectory() as folder:
        top = pathlib.Path(folder)
        for path, text in files.items():
            (top / path).parent.mkdir(parents=True, exist_ok=True)
            (top / path).write_text(text)
        return check_layers.check_pages(top, sorted(files))


class ThePagesLayers(unittest.TestCase):
    def test_imports_that_go_up_or_sideways_between_pages_are_refused_with_the_import_named(self):
        cases = {
            "a page reaches into another page": (
                "web/src/menu/panel.tsx", "import { DeviceTile } from '../main/overview/tile';\n"),
            "over several lines, into the room pages": (
                "web/src/main/app.tsx", "import {\n  PlanDrawing,\n} from '../rooms/drawing';\n"),
            "a shared module reaches into a page": (
                "web/src/shared/tiles/tile.tsx", "import { Overview } from '../../main/overview/overview';\n"),
            "the store reaches into the shared modules": (
                "web/src/state/store.ts", "export { graphemes } from '../shared/text';\n"),
            "the store and the components stand side by side": (
                "web/src/ui/menu.tsx", "import type { Store } from '../state/store';\n"),
            "a dynamic import": ("web/src/bridge/bridge.ts", "const m = await import('../ui/toast');\n"),
            "out of the pages' sources": ("web/src/main/index.tsx", "import '../../../app/web/x';\n"),
        }
        for name, (path, text) in cases.items():
            with self.subTest(name):
                faults = page_faults_of({path: text})
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(path + ":", faults[0])
                self.assertIn(text.split("'")[1], faults[0])

    def test_imports_down_the_layers_within_a_folder_and_of_packages_pass(self):
        files = {
            "web/src/globals.d.ts": "interface Window { x?: unknown }\n",
            "web/src/main/index.tsx": "import '../styles/main.css';\nimport { render } from 'preact';\n"
                                      "import { App } from './app';\nimport { applyLook } from '../shared/theme';\n",
            "web/src/main/overview/overview.tsx": "import { DeviceTile } from '../../shared/tiles/tile';\n"
                                                  "import { call } from '../../bridge/bridge';\n",
            "web/src/shared/tiles/tile.tsx": "import { graphemes } from '../text';\nimport { Tile } from '../../ui/tile';\n"
                                             "import type { Store } from '../../state/store';\n",
            "web/src/state/store.ts": "import { isObject } from '../bridge/bridge';\n",
            "web/src/bridge/bridge.ts": "import type { Answers } from './methods';\n",
        }
        self.assertEqual(page_faults_of(files), [])

    def test_a_page_file_in_an_unlisted_folder_is_a_fault(self):
        faults = page_faults_of({"web/src/extra/thing.ts": "export const x = 1;\n"})
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("lies in no page layer", faults[0])


if __name__ == "__main__":
    unittest.main()

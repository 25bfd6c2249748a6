"""zeb.cli.help_table: a subcommand's options as data, read from the parser that parses them."""

from __future__ import annotations

import pytest

from zeb.cli.help_table import command_options


def test_the_options_of_zeb_run():
    options = {option.spellings: option for option in command_options("run")}
    known = {
        ("--episodes",): ("--episodes N", 20),
        ("--pursuer",): ("--pursuer NAME|PATH", "closing"),
        ("--set",): ("--set KEY=VALUE", []),
        ("--json",): ("--json", False),
    }
    assert {
        spellings: (options[spellings].invocation, options[spellings].default)
        for spellings in known
    } == known
    assert options[("--episodes",)].help == "(default: 20)"
    assert ("-h", "--help") not in options
    assert {option.group for option in options.values()} == {None}


def test_named_groups_follow_the_commands_own_options():
    groups = [option.group for option in command_options("train")]
    assert groups[0] is None and "--backend ray" in groups
    assert groups == sorted(groups, key=lambda group: group is not None)


def test_an_unknown_subcommand_is_named():
    with pytest.raises(
        ValueError, match=r"^no subcommand 'fly' \(there are run, eval, settings, train\)$"
    ):
        command_options("fly")

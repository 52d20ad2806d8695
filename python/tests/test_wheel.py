"""The installed package's libraries load on other Linux systems too: they
link only what every manylinux system has, or what the wheel ships beside
them, and the wheel's tag names the glibc they need."""
import os
import sys

import pytest

import stereq

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import wheel_audit  # noqa: E402

NATIVE = os.path.join(os.path.dirname(stereq.__file__), "_native")


@pytest.mark.skipif(not os.path.isdir(NATIVE) or not sys.platform.startswith("linux"),
                    reason="runs against an installed wheel's libraries")
def test_the_shipped_libraries_link_only_the_system_s_or_their_own():
    tag = wheel_audit.platform_tag(NATIVE, "linux_x86_64")
    assert tag.startswith("manylinux_2_")
    shipped = set(os.listdir(NATIVE))
    for name in shipped:
        for dep in wheel_audit.needed(os.path.join(NATIVE, name)):
            assert dep in wheel_audit.SYSTEM_LIBRARIES or dep in shipped, (name, dep)
    assert stereq.library_paths()[1].startswith(NATIVE)
    # The shipped copies carry names of their own, so another copy in the process cannot stand in.
    assert all(wheel_audit.VENDORED_SUFFIX in n for n in shipped if not n.startswith("libstereq"))


def test_a_library_outside_every_system_is_refused(tmp_path):
    host = stereq.library_paths()[1]
    os.symlink(host, tmp_path / "libstereq_host.so.0")  # alone: its engine and parsers are not beside it
    with pytest.raises(wheel_audit.AuditError, match="needs lib"):
        wheel_audit.platform_tag(str(tmp_path), "linux_x86_64")

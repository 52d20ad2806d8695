"""What the wheel's shared libraries link, and the platform tag that follows.

A wheel tagged manylinux_2_N promises to run on any Linux with glibc 2.N or
newer: its libraries may need only the system libraries every such Linux
has (the list below, as the manylinux policies give it) and glibc symbols of
version 2.N at most. vendor() copies any other library the host library
needs into the package under a name of its own (so it cannot clash with
another copy a process has loaded); platform_tag() checks the result and
names the tag. Both read the libraries with binutils' objdump."""
import os
import platform
import re
import shutil
import subprocess

# Libraries a manylinux system provides (the dynamic loader comes with glibc).
SYSTEM_LIBRARIES = {"libc.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libpthread.so.0", "libgcc_s.so.1",
                    "libstdc++.so.6", "libatomic.so.1", "libz.so.1", "libresolv.so.2", "libutil.so.1",
                    "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1", "ld-linux.so.2"}
# The manylinux levels and the newest C++ runtime symbol versions (GLIBCXX,
# CXXABI, GCC) each promises, as the manylinux policies list them.
LEVELS = [((2, 17), (3, 4, 19), (1, 3, 7), (4, 8, 0)),
          ((2, 24), (3, 4, 22), (1, 3, 10), (4, 8, 0)),
          ((2, 28), (3, 4, 24), (1, 3, 11), (7, 0, 0)),
          ((2, 31), (3, 4, 28), (1, 3, 12), (7, 0, 0)),
          ((2, 34), (3, 4, 29), (1, 3, 13), (7, 0, 0)),
          ((2, 35), (3, 4, 30), (1, 3, 13), (12, 0, 0))]
VENDORED_SUFFIX = "-stereq"


class AuditError(RuntimeError):
    pass


def _objdump(args, path):
    try:
        return subprocess.run(["objdump", *args, path], check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        raise AuditError(f"cannot read {path} with objdump (binutils): {e}") from None


def needed(path):
    """The sonames a library names as NEEDED."""
    return re.findall(r"^\s*NEEDED\s+(\S+)", _objdump(["-p"], path), re.M)


def symbol_versions(path):
    """{'GLIBC': {(2, 29), ...}, 'GLIBCXX': ...} of the symbols path takes from other libraries."""
    found = {}
    for line in _objdump(["-T"], path).splitlines():
        if "*UND*" not in line:
            continue
        m = re.search(r"\b(GLIBC|GLIBCXX|CXXABI|GCC)_([0-9][0-9.]*)\b", line)
        if m:
            found.setdefault(m.group(1), set()).add(tuple(int(p) for p in m.group(2).split(".")))
    return found


def _resolved(path):
    """{soname: file} as the dynamic loader finds path's dependencies here."""
    out = subprocess.run(["ldd", path], capture_output=True, text=True).stdout
    return dict(re.findall(r"^\s*(\S+)\s+=>\s+(/\S+)", out, re.M))


def vendor(native, own):
    """Copies into native every library its libraries need that is neither
    theirs (own: sonames) nor a system library, renamed (soname + '-stereq'),
    and points the libraries at the copies. Needs patchelf for the renaming."""
    for name in list(own):
        path = os.path.join(native, name)
        where = _resolved(path)
        for dep in needed(path):
            if dep in SYSTEM_LIBRARIES or dep in own:
                continue
            source = where.get(dep)
            if source is None:
                raise AuditError(f"{name} needs {dep}, which is not installed here")
            stem, _, version = dep.partition(".so")
            copy = f"{stem}{VENDORED_SUFFIX}.so{version}"
            target = os.path.join(native, copy)
            shutil.copyfile(source, target)
            _patchelf("--set-soname", copy, target)
            _patchelf("--replace-needed", dep, copy, path)
            if copy not in own:
                own.append(copy)
                vendor(native, own)  # what the copy needs in turn


def _patchelf(*args):
    try:
        subprocess.run(["patchelf", *args], check=True, capture_output=True)
    except OSError:
        raise AuditError("patchelf is needed to ship the host library's dependencies "
                         "(Debian: apt-get install patchelf)") from None


def platform_tag(native, fallback):
    """manylinux_2_N_<machine> for the libraries in native: the oldest level
    whose glibc and C++ runtime cover every symbol version they use.
    AuditError if they link what no manylinux system provides."""
    names = sorted(n for n in os.listdir(native) if ".so" in n)
    shipped = set(names)
    need = {"GLIBC": (2, 17), "GLIBCXX": (3, 4), "CXXABI": (1, 3), "GCC": (3, 0)}
    for name in names:
        path = os.path.join(native, name)
        for dep in needed(path):
            if dep not in SYSTEM_LIBRARIES and dep not in shipped:
                raise AuditError(f"{name} needs {dep}, which neither the wheel nor a manylinux system provides")
        for family, versions in symbol_versions(path).items():
            need[family] = max([need[family], *versions])
    for glibc, glibcxx, cxxabi, gcc in LEVELS:
        if glibc >= need["GLIBC"] and glibcxx >= need["GLIBCXX"] and cxxabi >= need["CXXABI"] \
                and gcc >= need["GCC"]:
            break
    else:
        glibc = need["GLIBC"]
        if need["GLIBCXX"] > LEVELS[-1][1] or need["CXXABI"] > LEVELS[-1][2] or need["GCC"] > LEVELS[-1][3]:
            raise AuditError(f"the libraries need a C++ runtime newer than any manylinux level lists: {need}")
    machine = fallback.split("_", 1)[1] if "_" in fallback else platform.machine()
    return f"manylinux_{glibc[0]}_{glibc[1]}_{machine}"

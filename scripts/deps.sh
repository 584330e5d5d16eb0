#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
set -euo pipefail

packages=(cmake make g++ g++-multilib pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libcli11-dev libcairo2-dev libpng-dev zlib1g-dev clang libclang-rt-14-dev python3 locales man-db
          libxml2-utils mingw-w64 wine wine32:i386)

sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi

# wine32 is a package of the i386 architecture.
added_architecture=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo_cmd dpkg --add-architecture i386
    added_architecture=1
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -gt 0 ] || [ "$added_architecture" -eq 1 ]; then
    echo "Installing: ${missing[*]}"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# A peer viewer for the tests that compare pictures with another program's and that have it read
# converted files; without it those tests are skipped, so a machine that cannot install it still
# builds and tests.
if ! command -v gerbv >/dev/null 2>&1; then
    echo "Installing: gerbv"
    sudo_cmd=""
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
    if ! { $sudo_cmd apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq gerbv >/dev/null; }; then
        echo "gerbv could not be installed: the picture comparison test will be skipped"
    fi
fi

# A locale with a decimal comma, for the test that numbers ignore the process locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    echo "Making the locale de_DE.UTF-8"
    sudo_cmd=""
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
    $sudo_cmd localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

#!/bin/sh
# hello: the program of the starter distribution. It greets the name kept
# in hello.conf, the settings file that the installer wrote beside it.
dir=$(dirname "$0")
name=
if [ -f "$dir/hello.conf" ]; then
    # The installer writes text files with CR LF line ends: drop the CRs.
    name=$(tr -d '\r' < "$dir/hello.conf" | sed -n 's/^name=//p')
fi
echo "Hello, ${name:-world}!"

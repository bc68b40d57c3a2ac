#!/bin/sh
# check_pe.sh EXE [SUBSYSTEM]: a 32-bit program of SUBSYSTEM (GUI, the
# default, or console) that imports only system DLLs: what it links in of
# runtimes and libraries (OpenSSL in brennickd.exe) is in the file itself.
set -e
exe=$1
subsystem=${2:-GUI}
description=$(file -b "$exe")
echo "$description"
case "$description" in
  "PE32 executable ($subsystem) Intel 80386"*) ;;
  *) echo "not a PE32 $subsystem program for Intel 80386" >&2; exit 1 ;;
esac
dlls=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'a-z' 'A-Z' | sort -u)
echo "imports:" $dlls
for dll in $dlls; do
  case "$dll" in
    KERNEL32.DLL|USER32.DLL|ADVAPI32.DLL|MSVCRT.DLL|GDI32.DLL|SHELL32.DLL|NTDLL.DLL) ;;
    WS2_32.DLL|MSWSOCK.DLL|CRYPT32.DLL|BCRYPT.DLL)
      [ "$subsystem" = console ] ||
        { echo "a GUI program that imports a DLL only the service needs: $dll" >&2; exit 1; } ;;
    *) echo "imports a DLL that is not part of Windows: $dll" >&2; exit 1 ;;
  esac
done

#!/usr/bin/env bash
# shared_exports.sh <installed lib folder> <major version>
#
# The shared library carries its major version in its name and exports the
# public classes but none of the internal ones.
set -euo pipefail
lib=$1/libLqsPackage2.so major=$2

soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libLqsPackage2.so.$major" ] || { echo "SONAME is '$soname'" >&2; exit 1; }

exported=$(nm -D --defined-only -C "$lib")
for public in 'LqsPackage2::Package::Create' 'LqsPackage2::AutomationError::AutomationError(' \
              'LqsPackage2::LqsDb::Workspace::Open' 'LqsPackage2::PathMapping::FromHost' \
              'typeinfo for LqsPackage2::AutomationError'; do
  grep -qF "$public" <<<"$exported" || { echo "$public is not exported" >&2; exit 1; }
done
# Internal classes and the components' implementations stay inside.
internal=$(grep -E 'LqsPackage2::(LqsDb::(Store|Sql::)|LogicalFileBase|NormalFile|modFileOperations|modDebug|ArchiveComponent::WriteSession|LqsXml::Detail::Access|LqsXml::LibxmlErrorScope)' <<<"$exported" || true)
if [ -n "$internal" ]; then
  echo "internal symbols are exported:" >&2
  head -20 <<<"$internal" >&2
  exit 1
fi

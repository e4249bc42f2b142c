# SPDX-License-Identifier: Apache-2.0
# The function's image: the static handler, its notices and its build record.
#   podman build -f Containerfile -t handler .
#   docker build -f Containerfile -t handler .
#   podman build --platform linux/arm64 -f Containerfile -t handler:arm64 .
#   podman build --build-arg BASE_IMAGE=mirror.example/debian:12-slim ...
#   podman build --build-arg HANDLER_REVISION="$(git rev-parse HEAD)" \
#     --build-arg SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)" ...
# The secret is mounted at run time at /run/secrets/secret_api_key (README,
# "Container image"); it is never part of the image.

# Any Debian 12 image will do for the build stage: a mirror's, or one loaded
# from an archive (podman load, docker load).
ARG BASE_IMAGE=docker.io/library/debian:12-slim
# Set by podman's --platform; declared so that podman 4.3 does not warn that
# it went unused. The build stage goes by TARGETARCH and its own dpkg.
ARG TARGETPLATFORM=linux/amd64

# Build stage: runs on the builder's own platform, so an arm64 image is
# cross-built rather than emulated. Engines that set BUILDPLATFORM (BuildKit,
# newer podman) choose it; Debian 12's podman 4.3 sets none, and there the
# stage is x86-64, the one platform that can cross-build (an arm64 builder
# with that podman passes --build-arg BUILDPLATFORM=linux/arm64).
FROM --platform=${BUILDPLATFORM:-linux/amd64} ${BASE_IMAGE} AS build
# The target: set by the engine for --platform; empty means this stage's own.
ARG TARGETOS=linux
ARG TARGETARCH=
ARG HANDLER_VERSION=1.0
ARG HANDLER_REVISION=unknown
# The commit's time (git log -1 --format=%ct): the build record's date.
# Unset, the record says 1970, as the stage has no .git to ask.
ARG SOURCE_DATE_EPOCH
WORKDIR /src
# The package list first and on its own, so that a source change reuses the
# installed packages. /target.env says how to build for the target. The
# stage takes the newest packages its base's suites offer (the base's
# sources decide whether bookworm-security is among them): its C library
# and the rest go into the binary.
COPY scripts/deps scripts/deps
RUN export DEBIAN_FRONTEND=noninteractive && apt-get update -q && apt-get upgrade -y -q && \
    build="$(dpkg --print-architecture)" && target="${TARGETARCH:-$build}" && \
    case "$TARGETOS/$target" in \
      "linux/$build") echo "group=build preset=example strip=strip" ;; \
      linux/arm64) [ "$build" = amd64 ] && \
        echo "group=cross-build preset=arm64-example strip=aarch64-linux-gnu-strip" ;; \
      *) false ;; \
    esac >/target.env || { echo "cannot build for $TARGETOS/$target on $build" >&2; exit 1; } && \
    . /target.env && scripts/deps "$group" && rm -rf /var/lib/apt/lists/*
COPY . .
# The image's version label is HANDLER_VERSION; CMake's project(VERSION) is
# the version, so the two must agree. The record must name what the link
# read, none of it a cross toolchain's copy (cmake/record_current.cmake).
RUN . /target.env && cmake --preset "$preset" -DHANDLER_REVISION="$HANDLER_REVISION" && \
    { grep -qx "CMAKE_PROJECT_VERSION:STATIC=$HANDLER_VERSION" "build/$preset/CMakeCache.txt" || \
      { echo "HANDLER_VERSION $HANDLER_VERSION is not CMake's project version" >&2; exit 1; }; } && \
    cmake --build --preset "$preset" && "$strip" -o /handler "build/$preset/handler" && \
    cmake -DRECORD="build/$preset/handler.spdx.json" -DLINK_INPUTS="$PWD/build/$preset/handler.link.d" \
      -DAGAINST=installed -P cmake/record_current.cmake && \
    cmake --install "build/$preset" --prefix /out >/dev/null

# Run stage: no shell, no libraries, no files but the binary, its notices
# and its build record. Numeric ids, as there is no /etc/passwd; secret
# mounts are world-readable (0444) by default.
FROM scratch
ARG HANDLER_VERSION=1.0
ARG HANDLER_REVISION=unknown
ARG HANDLER_SOURCE=unknown
LABEL org.opencontainers.image.title="handler" \
      org.opencontainers.image.description="Guards a function behind an API key" \
      org.opencontainers.image.version="$HANDLER_VERSION" \
      org.opencontainers.image.revision="$HANDLER_REVISION" \
      org.opencontainers.image.source="$HANDLER_SOURCE" \
      org.opencontainers.image.licenses="Apache-2.0 AND LGPL-2.1-or-later AND GPL-3.0-or-later WITH GCC-exception-3.1 AND BSL-1.0 AND ISC"
COPY --from=build /handler /handler
# What the static binary holds of other projects, their licences, and which
# Debian packages it was built from (handler.spdx.json).
COPY --from=build /out/share/doc/handler /usr/share/doc/handler/
USER 65534:65534
ENTRYPOINT ["/handler"]

# SPDX-License-Identifier: Apache-2.0
# The function's image: the static handler and nothing else.
#   podman build -f Containerfile -t handler .
#   docker build -f Containerfile -t handler .
#   podman build --platform linux/arm64 -f Containerfile -t handler:arm64 .
#   podman build --build-arg BASE_IMAGE=mirror.example/debian:12-slim ...
# The secret is mounted at run time at /run/secrets/secret_api_key (README,
# "Container image"); it is never part of the image.

# Any Debian 12 image will do for the build stage: a mirror's, or one loaded
# from an archive (podman load, docker load).
ARG BASE_IMAGE=docker.io/library/debian:12-slim

# Build stage: runs on the builder's own platform, so an arm64 image is
# cross-built rather than emulated; only x86-64 builders can cross-build.
FROM --platform=$BUILDPLATFORM ${BASE_IMAGE} AS build
ARG TARGETARCH
ARG BUILDARCH
WORKDIR /src
# The package list first and on its own, so that a source change reuses the
# installed packages. /target.env says how to build for the target.
COPY scripts/deps scripts/deps
RUN case "${TARGETARCH:-}" in \
      "" | "${BUILDARCH:-}") echo "group=build preset=example strip=strip" ;; \
      arm64) echo "group=cross-build preset=arm64-example strip=aarch64-linux-gnu-strip" ;; \
      *) echo "cannot build for ${TARGETARCH} on ${BUILDARCH:-this platform}" >&2; exit 1 ;; \
    esac >/target.env && \
    . /target.env && scripts/deps "$group" && rm -rf /var/lib/apt/lists/*
COPY . .
RUN . /target.env && cmake --preset "$preset" && cmake --build --preset "$preset" && \
    "$strip" -o /handler "build/$preset/handler"

# Run stage: no shell, no libraries, no files but the binary and its notices.
# Numeric ids, as there is no /etc/passwd; secret mounts are world-readable
# (0444) by default.
FROM scratch
COPY --from=build /handler /handler
# What the static binary holds of other projects, and their licences.
COPY LICENSE THIRD-PARTY-NOTICES /usr/share/doc/handler/
COPY licenses /usr/share/doc/handler/licenses/
USER 65534:65534
ENTRYPOINT ["/handler"]

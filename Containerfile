# The function's image: the static handler and nothing else.
#   podman build -f Containerfile -t handler .
#   docker build -f Containerfile -t handler .
# The secret is mounted at run time at /run/secrets/secret_api_key (README,
# "Container image"); it is never part of the image.

# Build stage: the release configuration of the handler alone, on Debian 12.
FROM docker.io/library/debian:12-slim AS build
WORKDIR /src
# The package list first and on its own, so that a source change reuses the
# installed packages.
COPY scripts/deps scripts/deps
RUN scripts/deps build && rm -rf /var/lib/apt/lists/*
COPY . .
RUN cmake --preset example && cmake --build --preset example && strip build/example/handler

# Run stage: no shell, no libraries, no files but the binary and its notices.
# Numeric ids, as there is no /etc/passwd; secret mounts are world-readable
# (0444) by default.
FROM scratch
COPY --from=build /src/build/example/handler /handler
# What the static binary holds of other projects, and their licences.
COPY LICENSE THIRD-PARTY-NOTICES /usr/share/doc/handler/
COPY licenses /usr/share/doc/handler/licenses/
USER 65534:65534
ENTRYPOINT ["/handler"]

# SPDX-License-Identifier: Apache-2.0
# cmake -DINPUTS=build_record_inputs.cmake -P write_build_record.cmake
# Writes the build record (cmake/build_record.cmake says what it holds) as
# SPDX 2.3 JSON. Only what the build machine says goes in: the same packages
# give the same bytes, so the record is as reproducible as the binary.
include(${INPUTS})

function(json_text out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# The owning package of a file, and its fields; "unknown" wherever dpkg
# cannot say.
function(query_package file)
  foreach(field package version arch source source_version)
    set(${field} unknown PARENT_SCOPE)
  endforeach()
  if(NOT DPKG_QUERY OR NOT EXISTS "${file}")
    return()
  endif()
  file(REAL_PATH "${file}" real)
  execute_process(COMMAND ${DPKG_QUERY} -S "${real}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  # "libc6-dev:amd64: /usr/lib/x86_64-linux-gnu/libc.a", one line per owner.
  if(NOT status EQUAL 0 OR NOT owner MATCHES "^([^ ,]+): ")
    return()
  endif()
  execute_process(COMMAND ${DPKG_QUERY} -W
                  "--showformat=\${Package}|\${Version}|\${Architecture}|\${source:Package}|\${source:Version}"
                  "${CMAKE_MATCH_1}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE fields ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0 AND fields MATCHES "^([^|\n]+)\\|([^|\n]+)\\|([^|\n]+)\\|([^|\n]+)\\|([^|\n]+)$")
    set(package ${CMAKE_MATCH_1} PARENT_SCOPE)
    set(version ${CMAKE_MATCH_2} PARENT_SCOPE)
    set(arch ${CMAKE_MATCH_3} PARENT_SCOPE)
    set(source ${CMAKE_MATCH_4} PARENT_SCOPE)
    set(source_version ${CMAKE_MATCH_5} PARENT_SCOPE)
  endif()
endfunction()

set(packages "")
set(relationships "")
set(index 0)
foreach(part IN LISTS PARTS)
  string(REPLACE "|" ";" part "${part}")
  list(GET part 0 role)
  list(GET part 1 file)
  list(GET part 2 licence)
  list(GET part 3 relation)
  query_package("${file}")
  math(EXPR index "${index} + 1")
  set(id "SPDXRef-Package-${index}")
  # Without dpkg the part goes by its role: "glibc", version "unknown".
  if(package STREQUAL "unknown")
    json_text(name_json "${role}")
  else()
    json_text(name_json "${package}")
  endif()
  json_text(version_json "${version}")
  if(EXISTS "${file}")
    file(REAL_PATH "${file}" file)
  endif()
  json_text(comment_json "${role}: ${file}")
  json_text(licence_json "${licence}")
  string(APPEND packages ",\n    {\n"
    "      \"SPDXID\": \"${id}\",\n"
    "      \"name\": ${name_json},\n"
    "      \"versionInfo\": ${version_json},\n"
    "      \"supplier\": \"Organization: Debian\",\n"
    "      \"downloadLocation\": \"NOASSERTION\",\n"
    "      \"filesAnalyzed\": false,\n"
    "      \"licenseConcluded\": \"NOASSERTION\",\n"
    "      \"licenseDeclared\": ${licence_json},\n"
    "      \"copyrightText\": \"NOASSERTION\",\n")
  if(NOT package STREQUAL "unknown")
    json_text(source_json "built from the Debian source package ${source} ${source_version}")
    # Package URLs percent-encode the version's "+" and ":".
    string(REPLACE "%" "%25" purl_version "${version}")
    string(REPLACE "+" "%2B" purl_version "${purl_version}")
    string(REPLACE ":" "%3A" purl_version "${purl_version}")
    json_text(purl_json "pkg:deb/debian/${package}@${purl_version}?arch=${arch}&distro=debian-12")
    string(APPEND packages
      "      \"sourceInfo\": ${source_json},\n"
      "      \"externalRefs\": [{\"referenceCategory\": \"PACKAGE-MANAGER\", "
      "\"referenceType\": \"purl\", \"referenceLocator\": ${purl_json}}],\n")
  endif()
  string(APPEND packages "      \"comment\": ${comment_json}\n    }")
  if(relation STREQUAL "STATIC_LINK")
    string(APPEND relationships ",\n    {\"spdxElementId\": \"SPDXRef-handler\", "
           "\"relationshipType\": \"STATIC_LINK\", \"relatedSpdxElement\": \"${id}\"}")
  else()
    string(APPEND relationships ",\n    {\"spdxElementId\": \"${id}\", "
           "\"relationshipType\": \"BUILD_TOOL_OF\", \"relatedSpdxElement\": \"SPDXRef-handler\"}")
  endif()
endforeach()

file(WRITE "${OUTPUT}.tmp" "{
  \"spdxVersion\": \"SPDX-2.3\",
  \"dataLicense\": \"CC0-1.0\",
  \"SPDXID\": \"SPDXRef-DOCUMENT\",
  \"name\": \"handler ${VERSION} build record\",
  \"documentNamespace\": \"urn:handler:build-record:${VERSION}:${REVISION}\",
  \"creationInfo\": {
    \"created\": \"${SOURCE_DATE}\",
    \"creators\": [\"Tool: handler cmake/write_build_record.cmake\"],
    \"comment\": \"Each package owns the file its comment names, as dpkg-query -S said on the build machine.\"
  },
  \"packages\": [
    {
      \"SPDXID\": \"SPDXRef-handler\",
      \"name\": \"handler\",
      \"versionInfo\": \"${VERSION}\",
      \"downloadLocation\": \"NOASSERTION\",
      \"filesAnalyzed\": false,
      \"licenseConcluded\": \"Apache-2.0\",
      \"licenseDeclared\": \"Apache-2.0\",
      \"copyrightText\": \"NOASSERTION\",
      \"comment\": \"source revision ${REVISION}\"
    }${packages}
  ],
  \"relationships\": [
    {\"spdxElementId\": \"SPDXRef-DOCUMENT\", \"relationshipType\": \"DESCRIBES\", \"relatedSpdxElement\": \"SPDXRef-handler\"}${relationships}
  ]
}
")
# Replaced only when it changed, so that an unchanged record keeps its time.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

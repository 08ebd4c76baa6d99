# Two Debian packages made by `cpack -G DEB` from a build configured by
# scripts/package.sh (prefix /usr):
#   tarnlocus     the tool, its site root, the manual page and bash completion
#   libvesk-dev   both static libraries, their headers, the CMake package and
#                 the pkg-config files
# The tool's Depends are computed by dpkg-shlibdeps from the libraries it
# links; the programs only the pipeline engine runs are Recommends, those only
# the library's search drivers run are Suggests.
set(deb_doc ${CMAKE_SOURCE_DIR}/packaging)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnlocus)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the tarnlocus developers")
set(CPACK_PACKAGE_CONTACT "tarnlocus developers <tarnlocus@example.org>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME tarnlocus)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION science)
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS "bedops, bedtools")
set(CPACK_DEBIAN_TOOL_PACKAGE_SUGGESTS "fasta3, ncbi-blast+-legacy, ncbi-data")
set(CPACK_COMPONENT_TOOL_DESCRIPTION
  "count mapped reads over the UTR and CDS regions of gene loci
tarnlocus reads gene models (GTF, GFF3 or twelve-column BED) and mapped reads
(SAM, BAM, CRAM or BED), groups the overlapping models of one gene name into
loci, cuts their exons into 5' UTR, CDS and 3' UTR regions and writes one
48-column row of unique, total and normalised counts per locus. Many samples
are counted in one run into a count matrix and read summaries for MultiQC.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvesk-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The library's search drivers run their programs from the site root, which
# the tool's package lays out.
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "cmake, pkgconf, tarnlocus")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "sequence and statistics libraries of tarnlocus (static, development files)
vesk_lib: line reading and splitting, FASTA and quality streams, CIGAR and MD,
the genetic code, scoring matrices, global alignment, edit distance, poly-A
trimming and drivers for FASTA-package and BLAST searches. vesk_stat:
descriptive statistics, t tests, correlation, hypergeometric and chi-square
probabilities. With a CMake package (find_package(vesk)) and pkg-config files.")

# Each package's copyright, changelog and lintian overrides.
foreach(pair "tool;tarnlocus" "dev;libvesk-dev")
  list(GET pair 0 component)
  list(GET pair 1 package)
  set(changelog ${CMAKE_BINARY_DIR}/packaging/${package}/changelog.Debian.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/${package}
    COMMAND sh -c "sed 's/@PACKAGE@/${package}/; s/@VERSION@/${PROJECT_VERSION}/' '${deb_doc}/changelog.in' | gzip -9n > '${changelog}'"
    DEPENDS ${deb_doc}/changelog.in VERBATIM)
  add_custom_target(deb_changelog_${component} ALL DEPENDS ${changelog})
  install(FILES ${deb_doc}/copyright ${changelog}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  if(EXISTS ${deb_doc}/${package}.lintian-overrides)
    install(FILES ${deb_doc}/${package}.lintian-overrides RENAME ${package}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component})
  endif()
endforeach()

include(CPack)

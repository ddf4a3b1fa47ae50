# This build's version, from the repository: <base>.<number of commits up to HEAD>, so that the
# package of a later commit installs over that of an earlier one (Debian's version order), and the
# commit it was built from, "-dirty" after it when tracked files differed from it at configure.
# Outside a git checkout (a source tarball) the version is <base>+nogit and the commit "unknown".
#   Given: TONWICK_SOURCE_DIR, TONWICK_BASE_VERSION (the version in project()).
#   Sets: TONWICK_BUILD_VERSION, TONWICK_COMMIT, TONWICK_COMMIT_DATE (the commit's, as a Debian
#   changelog writes dates; empty outside git), TONWICK_GIT_FILES (what a new commit or checkout
#   changes, to configure again on).
# As a script it prints the first three, one per line, on standard output:
#   cmake -DTONWICK_SOURCE_DIR=dir -DTONWICK_BASE_VERSION=0.14 -P package/version.cmake

set(TONWICK_BUILD_VERSION "${TONWICK_BASE_VERSION}+nogit")
set(TONWICK_COMMIT unknown)
set(TONWICK_COMMIT_DATE "")
set(TONWICK_GIT_FILES "")

find_program(TONWICK_GIT git)
if(TONWICK_GIT)
    # Only a checkout whose top is this source tree: a tarball unpacked inside some other
    # repository must not take that one's history.
    execute_process(COMMAND ${TONWICK_GIT} -C "${TONWICK_SOURCE_DIR}" rev-parse --show-toplevel
        OUTPUT_VARIABLE tonwick_git_top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
        RESULT_VARIABLE tonwick_git_result)
    if(tonwick_git_result EQUAL 0)
        file(REAL_PATH "${tonwick_git_top}" tonwick_git_top)
        file(REAL_PATH "${TONWICK_SOURCE_DIR}" tonwick_source_real)
    endif()
    if(tonwick_git_result EQUAL 0 AND tonwick_git_top STREQUAL tonwick_source_real)
        execute_process(COMMAND ${TONWICK_GIT} -C "${TONWICK_SOURCE_DIR}" rev-list --count HEAD
            OUTPUT_VARIABLE tonwick_commits OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        execute_process(COMMAND ${TONWICK_GIT} -C "${TONWICK_SOURCE_DIR}" rev-parse HEAD
            OUTPUT_VARIABLE tonwick_head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        execute_process(COMMAND ${TONWICK_GIT} -C "${TONWICK_SOURCE_DIR}" rev-parse --is-shallow-repository
            OUTPUT_VARIABLE tonwick_shallow OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(tonwick_commits MATCHES "^[1-9][0-9]*$" AND tonwick_head MATCHES "^[0-9a-f]+$")
            set(TONWICK_BUILD_VERSION "${TONWICK_BASE_VERSION}.${tonwick_commits}")
            set(TONWICK_COMMIT "${tonwick_head}")
            if(tonwick_shallow STREQUAL "true")
                message(WARNING "A shallow clone counts only the commits it holds: version "
                    "${TONWICK_BUILD_VERSION} may be lower than an older build's. Fetch the whole history "
                    "(git fetch --unshallow) before making a package.")
            endif()
            execute_process(COMMAND ${TONWICK_GIT} -C "${TONWICK_SOURCE_DIR}" status --porcelain --untracked-files=no
                OUTPUT_VARIABLE tonwick_changes ERROR_QUIET)
            if(NOT tonwick_changes STREQUAL "")
                string(APPEND TONWICK_COMMIT "-dirty")
            endif()
            execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC LC_ALL=C
                ${TONWICK_GIT} -C "${TONWICK_SOURCE_DIR}" log -1 "--date=format-local:%a, %d %b %Y %H:%M:%S +0000" --format=%cd
                OUTPUT_VARIABLE TONWICK_COMMIT_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
            # HEAD, its reflog (moved by every commit, checkout and reset) and the branch it names.
            execute_process(COMMAND ${TONWICK_GIT} -C "${TONWICK_SOURCE_DIR}" rev-parse --absolute-git-dir
                OUTPUT_VARIABLE tonwick_git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
            execute_process(COMMAND ${TONWICK_GIT} -C "${TONWICK_SOURCE_DIR}" rev-parse --path-format=absolute --git-common-dir
                OUTPUT_VARIABLE tonwick_git_common OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
            execute_process(COMMAND ${TONWICK_GIT} -C "${TONWICK_SOURCE_DIR}" symbolic-ref -q HEAD
                OUTPUT_VARIABLE tonwick_branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
            foreach(file "${tonwick_git_dir}/HEAD" "${tonwick_git_dir}/logs/HEAD"
                    "${tonwick_git_common}/${tonwick_branch}" "${tonwick_git_common}/packed-refs")
                if(NOT file MATCHES "/$" AND EXISTS "${file}")
                    list(APPEND TONWICK_GIT_FILES "${file}")
                endif()
            endforeach()
        endif()
    endif()
endif()

if(CMAKE_SCRIPT_MODE_FILE)
    foreach(line "${TONWICK_BUILD_VERSION}" "${TONWICK_COMMIT}" "${TONWICK_COMMIT_DATE}")
        execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${line}")
    endforeach()
endif()

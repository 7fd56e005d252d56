# cmake -DEXECUTABLE=vellumcrest-setup.exe -DRUNNER_IMAGE=runner.exe -DLIMIT=bytes -P ReportSize.cmake
# Prints the size of the bootstrapper without the agent runner image it carries: the image is
# embedded whole and varies between builds, so what the bootstrapper itself costs is the rest.
# The tag block at the end is part of the figure. It reports and never fails the build.
file(SIZE "${EXECUTABLE}" total)
file(SIZE "${RUNNER_IMAGE}" runner)
math(EXPR own "${total} - ${runner}")
if(own GREATER LIMIT)
  set(verdict "over the limit of ${LIMIT} bytes")
else()
  set(verdict "within the limit of ${LIMIT} bytes")
endif()
get_filename_component(name "${EXECUTABLE}" NAME)
message(STATUS "${name}: ${own} bytes without the ${runner}-byte runner image (${total} in all), ${verdict}")

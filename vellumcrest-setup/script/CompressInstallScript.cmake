# cmake -DINPUT=install.ps1 -DOUTPUT=install.ps1.gz -P CompressInstallScript.cmake
# The executable carries the finished script as one gzip member, about a quarter of its size;
# the script host inflates it before a run.
file(ARCHIVE_CREATE OUTPUT "${OUTPUT}.tmp" PATHS "${INPUT}" FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

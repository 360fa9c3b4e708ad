# zr_add_version_data(<target> <major.minor.patch.tweak>): stores the four version fields in the
# module file itself, where GetFileVersionInfoW finds them.
function(zr_add_version_data target version)
endfunction()

#pragma once
// Static directories: GET (and HEAD) of url_prefix + "/a/b" serves dir + "/a/b". Paths that leave
// the directory ("..", encoded or not, symlinks pointing out) answer 404.
#include <string>

#include "http/router.h"

namespace cm::http {

// Handler serving files below dir for requests whose path starts with url_prefix. With
// active_content_as_download, HTML, SVG, XML and script files are sent as
// application/octet-stream attachments, so that an uploaded page never runs on this origin.
Handler StaticDirectory(std::string url_prefix, std::string dir,
                        bool active_content_as_download = true);

// Resolves the request path below dir; empty when it would leave dir or names no regular file.
std::string ResolveStaticPath(const std::string& dir, std::string_view relative_path);

// The status of a file to send whose stat failed with stat_error: 404 when nothing has that name,
// 403 when access is refused, 500 for anything else. A file that is there but cannot be opened
// answers 404.
int StatusForUnexaminableFile(int stat_error);

// Content type by file extension ("application/octet-stream" when unknown).
std::string ContentTypeFor(std::string_view path);

}  // namespace cm::http

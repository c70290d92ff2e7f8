/*
 * Mounts one GET handler for the whole prefix. It answers the index page and the initializer
 * script from text compiled in here, and looks any other name up in the asset directory. The
 * compiled-in texts are tested first, so files of the same names on disk are not used.
 */
#include "web/routes/swagger.h"

#include <string_view>

#include "http/static_files.h"

namespace cm::routes {

namespace {

constexpr std::string_view kPrefix = "/swagger/";
constexpr std::string_view kAssetDir = "./node_modules/swagger-ui-dist";

// The links are relative: from "/swagger/" the browser resolves "./swagger-ui.css" to
// "/swagger/swagger-ui.css", which comes back to ServeSwagger.
constexpr std::string_view kIndexPage = R"(<!DOCTYPE html>
<html lang="zh-CN">
  <head>
    <meta charset="UTF-8">
    <title>筑联台账平台 API</title>
    <link rel="stylesheet" type="text/css" href="./swagger-ui.css" />
    <link rel="stylesheet" type="text/css" href="./index.css" />
    <link rel="icon" type="image/png" href="./favicon-32x32.png" sizes="32x32" />
    <link rel="icon" type="image/png" href="./favicon-16x16.png" sizes="16x16" />
  </head>
  <body>
    <div id="swagger-ui"></div>
    <script src="./swagger-ui-bundle.js" charset="UTF-8"></script>
    <script src="./swagger-ui-standalone-preset.js" charset="UTF-8"></script>
    <script src="./swagger-initializer.js" charset="UTF-8"></script>
  </body>
</html>
)";

// The document comes from this service itself, and nothing is sent to an outside validator.
constexpr std::string_view kInitializer = R"(window.onload = function () {
  window.ui = SwaggerUIBundle({
    url: "/docs/swagger.json",
    validatorUrl: null,
    dom_id: "#swagger-ui",
    deepLinking: true,
    presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
    plugins: [SwaggerUIBundle.plugins.DownloadUrl],
    layout: "StandaloneLayout"
  });
};
)";

void ServeSwagger(http::Context& ctx) {
  // Relies on being mounted under kPrefix: substr throws for a path shorter than its nine
  // characters. "/swagger/index.css" leaves "index.css", and "/swagger/" leaves an empty text,
  // which selects the index page.
  std::string_view asset = std::string_view(ctx.Path()).substr(kPrefix.size());
  if (asset.empty() || asset == "index.html") {
    ctx.SetHeader("X-Content-Type-Options", "nosniff");
    ctx.Write(std::string(kIndexPage), "text/html; charset=utf-8");
    return;
  }
  if (asset == "swagger-initializer.js") {
    ctx.SetHeader("X-Content-Type-Options", "nosniff");
    ctx.Write(std::string(kInitializer), "text/javascript; charset=utf-8");
    return;
  }
  // An empty result means there is no file to send and becomes a 404.
  std::string file = http::ResolveStaticPath(std::string(kAssetDir), asset);
  if (file.empty()) {
    ctx.SetStatus(404);
    return;
  }
  ctx.SendFile(file, {});
}

}  // namespace

void RegisterSwagger(bootstrap::Bootstrapper& app) {
  app.App().HandlePrefix("GET", std::string(kPrefix), {ServeSwagger});
}

}  // namespace cm::routes

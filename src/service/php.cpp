/*
 * Builds the request handler that runs a PHP script with the configured command-line interpreter.
 * It sends the interpreter's output back as an HTML 200, or a plain-text 500 when the run reports
 * an error.
 */
#include "service/php.hpp"

#include "platform/http/url.hpp"
#include "system/ajustes.hpp"
#include "utils/proceso.hpp"

namespace talora::service {

http::Handler EjecutorPHP() {
    return [](http::ResponseWriter& w, http::Request& r) {
        // The script path comes from the request: cleaned as rooted so that
        // it never leaves the web-site directory.
        const std::string ruta = r.path == "/" ? "/index.php" : http::clean_path("/" + r.path);
        // The path is relative to the working directory. For example, "/" runs
        // "public_web/www/index.php" and "/a/b.php" runs "public_web/www/a/b.php".
        const std::string script = "public_web/www" + ruta;
        // The environment describes an https request to localhost on port 8087 and passes the raw
        // request path as both REQUEST_URI and SCRIPT_NAME.
        auto resultado = utils::EjecutarProceso(
            system::Config().InterpretePHP, {"-d", "display_errors=1", "-d", "error_reporting=E_ALL", script},
            {"HTTP_HOST=localhost", "REQUEST_URI=" + r.path, "SERVER_PORT=8087", "SCRIPT_NAME=" + r.path, "HTTPS=on",
             "REQUEST_SCHEME=https"});
        if (resultado.error) {
            // Headers are set before write_header, which fixes the status.
            w.set_header("Content-Type", "text/plain; charset=utf-8");
            w.write_header(500);
            w.write("Error al ejecutar el script PHP: " + resultado.error->message + "\n");
            return;
        }
        w.set_header("Content-Type", "text/html; charset=utf-8");
        w.write_header(200);
        w.write(resultado.salida);
    };
}

}  // namespace talora::service

<?php
// What both scripts share: the configuration file, the query, and replies in
// the format the update client reads (key=value lines, CR LF, the bytes of
// the configuration as they are, Windows-1252).
//
// Nothing here shows an error: every failure, a PHP warning included, ends
// in the script's own reply, never in a page with the server's details.

ini_set('display_errors', '0');
ini_set('html_errors', '0');
error_reporting(E_ALL);

// The configuration file: beside the scripts, unless the server sets
// TESSARIN_UPDATE_CONFIG (for a file outside the web root).
const UPDATE_CONFIG_NAME = 'update-config.ini';
// A configuration is a few lines; anything far larger is not one.
const UPDATE_CONFIG_MAX_BYTES = 65536;

// Every key, and whether it must have a value.
const UPDATE_CONFIG_KEYS = [
    'module_version' => true,
    'module_url' => false,
    'module_signature' => false,
    'latest_version' => true,
    'latest_date' => true,
    'update_url' => true,
    'update_signature' => false,
];

final class BrokenConfig extends Exception
{
}

// Warnings and notices become exceptions, so that a script's catch sees
// them. What a later PHP deprecates still works: it is left to the log.
set_error_handler(static function (int $level, string $message): bool {
    throw new ErrorException($message, 0, $level);
}, E_ALL & ~E_DEPRECATED & ~E_USER_DEPRECATED);

function update_config_path(): string
{
    $given = getenv('TESSARIN_UPDATE_CONFIG');
    if (is_string($given) && $given !== '') {
        return $given;
    }
    return __DIR__ . DIRECTORY_SEPARATOR . UPDATE_CONFIG_NAME;
}

// A value may hold any byte but the control characters (which would end or
// corrupt a reply line); non-ASCII bytes are the client's Windows-1252.
function update_config_printable(string $value): bool
{
    return preg_match('/[\x00-\x1f\x7f]/', $value) !== 1;
}

function update_config_check_url(string $key, string $url): void
{
    if (preg_match('#^https?://[^/?\#\s]+#i', $url) !== 1 || preg_match('/\s/', $url) === 1) {
        throw new BrokenConfig("$key is not an http:// or https:// address");
    }
}

// Reads and checks the configuration: the keys' values, or BrokenConfig.
function update_config_read(): array
{
    $path = update_config_path();
    if (!is_file($path)) {
        throw new BrokenConfig('no configuration file');
    }
    $size = filesize($path);
    if ($size === false || $size > UPDATE_CONFIG_MAX_BYTES) {
        throw new BrokenConfig('the configuration file is too large');
    }
    $text = file_get_contents($path);
    if (!is_string($text)) {
        throw new BrokenConfig('the configuration file cannot be read');
    }
    $values = [];
    foreach (explode("\n", $text) as $number => $line) {
        if (substr($line, -1) === "\r") {
            $line = substr($line, 0, -1);
        }
        $line = trim($line, " \t");
        if ($line === '' || $line[0] === ';' || $line[0] === '#') {
            continue;
        }
        $equals = strpos($line, '=');
        if ($equals === false) {
            throw new BrokenConfig('line ' . ($number + 1) . ' is not key = value');
        }
        $key = strtolower(rtrim(substr($line, 0, $equals), " \t"));
        $value = ltrim(substr($line, $equals + 1), " \t");
        if (!array_key_exists($key, UPDATE_CONFIG_KEYS)) {
            throw new BrokenConfig('unknown key on line ' . ($number + 1));
        }
        if (array_key_exists($key, $values)) {
            throw new BrokenConfig("$key is given twice");
        }
        if (!update_config_printable($value)) {
            throw new BrokenConfig("$key holds a control character");
        }
        $values[$key] = $value;
    }
    foreach (UPDATE_CONFIG_KEYS as $key => $required) {
        $values[$key] = $values[$key] ?? '';
        if ($required && $values[$key] === '') {
            throw new BrokenConfig("$key is missing");
        }
    }
    update_config_check_url('update_url', $values['update_url']);
    if ($values['module_url'] !== '') {
        update_config_check_url('module_url', $values['module_url']);
    }
    foreach (['module_signature', 'update_signature'] as $key) {
        if ($values[$key] !== '' && preg_match('/^[0-9a-fA-F]{128}$/', $values[$key]) !== 1) {
            throw new BrokenConfig("$key is not 128 hexadecimal digits");
        }
    }
    // The client cuts its address at a "#": a latest version with one could
    // never be the installed one, and every client would update for ever.
    if (strpos($values['latest_version'], '#') !== false) {
        throw new BrokenConfig('latest_version holds a "#"');
    }
    return $values;
}

// The installed version that the client sent: the raw text of its first
// "version" parameter. The client sends "version=V&os=windows" with V as it
// is, "&" included, so that form is read whole.
function update_query_version(): string
{
    $query = $_SERVER['QUERY_STRING'] ?? '';
    if (!is_string($query)) {
        return '';
    }
    $tail = '&os=windows';
    if (strncmp($query, 'version=', 8) === 0 && strlen($query) >= 8 + strlen($tail)
        && substr($query, -strlen($tail)) === $tail) {
        return substr($query, 8, -strlen($tail));
    }
    foreach (explode('&', $query) as $parameter) {
        if (strncmp($parameter, 'version=', 8) === 0) {
            return substr($parameter, 8);
        }
    }
    return '';
}

// A version as the client puts it on its request line: blanks and control
// bytes as %XX, the rest as it is.
function update_as_sent(string $version): string
{
    return preg_replace_callback('/[\x00-\x20\x7f]/', static function (array $m): string {
        return sprintf('%%%02X', ord($m[0]));
    }, $version);
}

// Sends the reply: key=value lines, CR LF, with its length, never cached.
function update_reply(array $pairs, int $status = 200): void
{
    $body = '';
    foreach ($pairs as $key => $value) {
        $body .= $key . '=' . $value . "\r\n";
    }
    while (ob_get_level() > 0) {
        ob_end_clean();
    }
    if (!headers_sent()) {
        // A status line of its own: after a fatal error PHP has put in
        // one of 500, which a bare response code would not replace.
        $protocol = $_SERVER['SERVER_PROTOCOL'] ?? '';
        if ($protocol !== 'HTTP/1.0' && $protocol !== 'HTTP/1.1') {
            $protocol = 'HTTP/1.0';
        }
        $reason = $status === 200 ? 'OK' : 'Service Unavailable';
        header("$protocol $status $reason", true, $status);
        header_remove('X-Powered-By');
        header('Content-Type: text/plain; charset=windows-1252');
        header('Cache-Control: no-store');
        header('Content-Length: ' . strlen($body));
    }
    echo $body;
}

// Runs a script's answer: whatever goes wrong inside, a fatal error
// included, the client gets the fallback reply.
function update_serve(callable $answer, callable $fallback): void
{
    ob_start();
    $done = false;
    register_shutdown_function(static function () use (&$done, $fallback): void {
        if (!$done) {
            $done = true;
            $fallback();
        }
    });
    try {
        $answer();
    } catch (Throwable $error) {
        // The reason goes to the server's log, for the maker, not to the
        // client.
        error_log('tessarin update server: ' . ($error instanceof BrokenConfig
            ? 'configuration ' . update_config_path() . ': ' . $error->getMessage()
            : get_class($error) . ': ' . $error->getMessage()));
        $fallback();
    }
    $done = true;
}

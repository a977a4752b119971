<?php
// The module check: the newest update client module's version and address
// (with its signature when signed). The client downloads the module when
// the version is not its own.
require __DIR__ . '/update_config.php';

update_serve(static function (): void {
    $config = update_config_read();
    $reply = ['version' => $config['module_version'], 'url' => $config['module_url']];
    if ($config['module_signature'] !== '') {
        $reply['signature'] = $config['module_signature'];
    }
    update_reply($reply);
}, static function (): void {
    // No module version to tell: the client's module check fails, silently,
    // and its update check then reports the error.
    update_reply([], 503);
});

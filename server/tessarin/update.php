<?php
// The update check: "update=y" with the offer when the client's installed
// definitions version is not the latest (an empty one included), "update=n"
// when it is, "update=e" when the configuration is missing or broken.
require __DIR__ . '/update_config.php';

update_serve(static function (): void {
    $config = update_config_read();
    $offer = ['version' => $config['latest_version'], 'date' => $config['latest_date']];
    if (update_query_version() === update_as_sent($config['latest_version'])) {
        update_reply(['update' => 'n'] + $offer);
        return;
    }
    $reply = ['update' => 'y', 'url' => $config['update_url']] + $offer;
    if ($config['update_signature'] !== '') {
        $reply['signature'] = $config['update_signature'];
    }
    update_reply($reply);
}, static function (): void {
    update_reply(['update' => 'e']);
});

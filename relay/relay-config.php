<?php
// Settings of the HTTP tunnel relay (relay.php). Copy next to relay.php and
// edit; or name another file in the FastCGI parameter VL_RELAY_CONFIG.
declare(strict_types=1);

return [
    // The MySQL servers the relay may connect to, as "host:port". The relay
    // refuses every other target: it is never an open relay.
    'allow' => ['127.0.0.1:3306', 'localhost:3306'],
    // Seconds a relay lives without a request from its client.
    'lease' => 60,
    // Private folder of the relays' local sockets (created with mode 0700).
    'socket_dir' => sys_get_temp_dir() . '/versalume-relay-' . getmyuid(),
    // Seconds to wait for the MySQL server to accept the connection.
    'connect_timeout' => 10,
    // Each relay holds a PHP worker: at most this many relays in all, and
    // per client address. Keep max_relays below the pool's workers.
    'max_relays' => 16,
    'max_relays_per_client' => 4,
    // Seconds a relay waits for its client's first request.
    'start_wait' => 10,
];

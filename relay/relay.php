<?php
// HTTP tunnel relay: carries a MySQL client's TCP stream through short HTTP
// requests. The query key "a" names the command:
//
//   c  ?a=c&s=<host>&p=<port>&id=<conn id>   start a relay: connect to MySQL (allow-listed
//                                            targets only) and serve it; never answered while it runs
//   t  ?a=t&s=..&p=..&id=<conn id>           "OK:" <relay id> "\n" <lease seconds> "\n"
//   w  POST ?a=w&port=<relay id>             body (at most 2097152 bytes) to MySQL; "OK:"
//   r  ?a=r&port=<relay id>                  "OK:" + bytes from MySQL; waits until there are some
//   s  ?a=s&port=<relay id>                  "OK:" once bytes wait, "NO:" after SELECT_WAIT seconds
//   l  ?a=l&port=<relay id>                  renew the lease; "OK:"
//   x  ?a=x&port=<relay id>                  end the relay; "OK:"
//
// Every request carries the X-Tunnel-Key header: 64 lowercase hexadecimal
// digits the client chose at random. The relay belongs to the key its "c"
// request brought; any other request is served only with the same key
// (compared in constant time). Ids travel in URLs and so in access logs; the
// key does not.
//
// Failures answer "ER:" + text. Every answer carries Content-Length.
//
// The "c" request's PHP process is the relay: it holds the MySQL connection
// and listens on a private local socket <socket_dir>/r<relay id>.sock. Every
// other request is served by a short PHP process that passes its command to
// that socket:
//
//   request  : command letter (1 byte) | key (64 bytes) | payload length (4 bytes, big-endian) | payload
//   answer   : the HTTP answer's body, then the relay closes the local connection
//
// The relay exits on "x", when MySQL closes (after the client read what was
// left), when no request came for the lease period, or when its client's
// first request did not come within start_wait seconds.
//
// Each relay holds a PHP worker, so their number is bounded: max_relays in
// all and max_relays_per_client for one client address. A running relay
// holds an exclusive lock on its slot file <socket_dir>/h<random> that names
// its client's address; counting and taking a slot happen under the lock of
// <socket_dir>/slots.lock.
declare(strict_types=1);

const MAX_WRITE = 2097152;        // largest "w" body
const MAX_READ_ANSWER = 4194304;  // largest "r" answer
const MAX_PENDING = 8388608;      // bytes from MySQL held before reading from it pauses
const SELECT_WAIT = 10;           // seconds an "s" waits for data
const LOCAL_TIMEOUT = 30;         // seconds for a local socket exchange
const CONNECTION_ID = '/^[0-9]{1,6}_[0-9]{1,6}\z/';
const TUNNEL_KEY = '/^[0-9a-f]{64}\z/';
const KEY_SIZE = 64;
const DEFAULT_START_WAIT = 10;          // seconds
const DEFAULT_MAX_RELAYS = 16;
const DEFAULT_MAX_RELAYS_PER_CLIENT = 4;

function answer(string $body): never
{
    header('Content-Type: application/octet-stream');
    header('Cache-Control: no-store');
    header('Content-Length: ' . strlen($body));
    echo $body;
    exit;
}

function fail(string $text): never
{
    answer('ER:' . $text);
}

function load_config(): array
{
    $file = $_SERVER['VL_RELAY_CONFIG'] ?? (__DIR__ . '/relay-config.php');
    $config = require $file;
    if (!is_array($config) || !isset($config['allow'], $config['lease'], $config['socket_dir'])) {
        fail('The relay is not configured');
    }
    return $config;
}

// The private socket folder: ours, not a link, mode 0700.
function socket_dir(array $config): string
{
    $dir = $config['socket_dir'];
    if (!is_dir($dir) && !@mkdir($dir, 0700, true) && !is_dir($dir)) {
        fail('Cannot create the relay folder');
    }
    $uid = function_exists('posix_geteuid') ? posix_geteuid() : getmyuid();
    if (is_link($dir) || fileowner($dir) !== $uid || (fileperms($dir) & 0077) !== 0) {
        fail('The relay folder is not private');
    }
    return $dir;
}

function relay_socket(string $dir, int $relayId): string
{
    return "unix://$dir/r$relayId.sock";
}

function claim_file(string $dir, string $connectionId): string
{
    return "$dir/c$connectionId";
}

function write_all($stream, string $data): bool
{
    for ($done = 0, $size = strlen($data); $done < $size; $done += $n) {
        $n = @fwrite($stream, substr($data, $done, 1048576));
        if ($n === false || $n === 0) {
            return false;
        }
    }
    return true;
}

function read_exact($stream, int $size): ?string
{
    $data = '';
    while (strlen($data) < $size) {
        $part = @fread($stream, $size - strlen($data));
        if ($part === false || $part === '') {
            return null;
        }
        $data .= $part;
    }
    return $data;
}

// The caller's key, from the X-Tunnel-Key header.
function tunnel_key(): string
{
    $key = (string)($_SERVER['HTTP_X_TUNNEL_KEY'] ?? '');
    if (!preg_match(TUNNEL_KEY, $key)) {
        fail('Invalid tunnel key');
    }
    return $key;
}

// ---- The short requests: pass the command to the relay's local socket.

function relay_id_of(string $dir, string $connectionId): int
{
    $id = @file_get_contents(claim_file($dir, $connectionId));
    return ($id !== false && ctype_digit($id)) ? (int)$id : 0;
}

function ask_relay(string $dir, int $relayId, string $command, string $key, string $payload, int $timeout): string
{
    $local = @stream_socket_client(relay_socket($dir, $relayId), $errno, $errstr, 5);
    if ($local === false) {
        fail('The relay has ended');
    }
    stream_set_timeout($local, $timeout);
    stream_set_chunk_size($local, 1048576);
    if (!write_all($local, $command . $key . pack('N', strlen($payload)) . $payload)) {
        fail('The relay has ended');
    }
    $reply = stream_get_contents($local);
    fclose($local);
    if ($reply === false || strlen($reply) < 3) {
        fail('The relay has ended');
    }
    return $reply;
}

function serve_command(array $config, string $command): never
{
    $dir = socket_dir($config);
    $key = tunnel_key();
    $payload = '';
    $timeout = LOCAL_TIMEOUT;
    if ($command === 't') {
        $connectionId = (string)($_GET['id'] ?? '');
        if (!preg_match(CONNECTION_ID, $connectionId)) {
            fail('Invalid connection id');
        }
        $relayId = relay_id_of($dir, $connectionId);
        if ($relayId === 0) {
            fail('No relay for this connection');
        }
    } else {
        $port = (string)($_GET['port'] ?? '');
        if (!ctype_digit($port) || strlen($port) > 10 || (int)$port < 1 || (int)$port > 2147483647) {
            fail('Invalid relay id');
        }
        $relayId = (int)$port;
    }
    if ($command === 'w') {
        $payload = file_get_contents('php://input', false, null, 0, MAX_WRITE + 1);
        $announced = (int)($_SERVER['CONTENT_LENGTH'] ?? -1);
        if ($payload === false || strlen($payload) > MAX_WRITE || strlen($payload) !== $announced) {
            fail('Invalid write request');
        }
    }
    if ($command === 'r' || $command === 's') {
        set_time_limit(0);  // "r" waits for MySQL as long as the query runs
        $timeout = 86400;
    }
    answer(ask_relay($dir, $relayId, $command, $key, $payload, $timeout));
}

// ---- The relay itself (the "c" request's process).

function allowed(array $config, string $host, int $port): bool
{
    return in_array(strtolower($host) . ':' . $port, array_map('strtolower', $config['allow']), true);
}

function relay_alive(string $dir, int $relayId): bool
{
    if ($relayId === 0) {
        return false;
    }
    $probe = @stream_socket_client(relay_socket($dir, $relayId), $errno, $errstr, 2);
    if ($probe === false) {
        return false;
    }
    fclose($probe);
    return true;
}

// Takes a relay slot for Client, or fails when the relay is full. Returns the
// slot file, locked until the relay's process ends.
function take_slot(array $config, string $dir, string $client)
{
    $guard = @fopen("$dir/slots.lock", 'c');
    if ($guard === false || !flock($guard, LOCK_EX)) {
        fail('Cannot open the relay slots');
    }
    $total = 0;
    $mine = 0;
    foreach (glob("$dir/h*") ?: [] as $file) {
        $slot = @fopen($file, 'r');
        if ($slot === false) {
            continue;
        }
        if (flock($slot, LOCK_SH | LOCK_NB)) {
            @unlink($file);  // its relay has gone
        } else {
            ++$total;
            $mine += stream_get_contents($slot) === $client ? 1 : 0;
        }
        fclose($slot);
    }
    if ($total >= (int)($config['max_relays'] ?? DEFAULT_MAX_RELAYS)) {
        fail('The relay is busy');
    }
    if ($mine >= (int)($config['max_relays_per_client'] ?? DEFAULT_MAX_RELAYS_PER_CLIENT)) {
        fail('Too many relays for this client');
    }
    do {
        $file = "$dir/h" . bin2hex(random_bytes(8));
        $slot = @fopen($file, 'x');
    } while ($slot === false && file_exists($file));
    if ($slot === false || !flock($slot, LOCK_EX)) {
        fail('Cannot open the relay slots');
    }
    fwrite($slot, $client);
    fflush($slot);
    fclose($guard);
    return [$slot, $file];
}

// Claims the connection id; a live relay keeps its id.
function claim($dir, string $connectionId)
{
    $file = claim_file($dir, $connectionId);
    $handle = @fopen($file, 'x');
    if ($handle === false) {
        if (relay_alive($dir, relay_id_of($dir, $connectionId))) {
            fail('Connection id is in use');
        }
        @unlink($file);
        $handle = @fopen($file, 'x');
        if ($handle === false) {
            fail('Connection id is in use');
        }
    }
    return $handle;
}

function start_relay(array $config): never
{
    $host = (string)($_GET['s'] ?? '');
    $port = (int)($_GET['p'] ?? 0);
    $connectionId = (string)($_GET['id'] ?? '');
    if (!preg_match(CONNECTION_ID, $connectionId)) {
        fail('Invalid connection id');
    }
    if (!allowed($config, $host, $port)) {
        fail("The relay does not connect to '$host:$port'");
    }
    $key = tunnel_key();
    $dir = socket_dir($config);
    [$slot, $slotFile] = take_slot($config, $dir, (string)($_SERVER['REMOTE_ADDR'] ?? ''));
    $claim = claim($dir, $connectionId);
    $claimFile = claim_file($dir, $connectionId);
    $mysql = @stream_socket_client("tcp://$host:$port", $errno, $errstr, (float)($config['connect_timeout'] ?? 10));
    if ($mysql === false) {
        fclose($claim);
        @unlink($claimFile);
        fail("Cannot connect to MySQL server on '$host:$port' ($errstr)");
    }
    do {
        $relayId = random_int(1, 2147483647);
        $server = @stream_socket_server(relay_socket($dir, $relayId), $errno, $errstr);
    } while ($server === false && file_exists("$dir/r$relayId.sock"));
    if ($server === false) {
        fclose($claim);
        @unlink($claimFile);
        fail('Cannot open the relay socket');
    }
    chmod("$dir/r$relayId.sock", 0600);
    fwrite($claim, (string)$relayId);
    fclose($claim);
    // The client gives up on this request once the relay answers "t"; the
    // relay lives on.
    ignore_user_abort(true);
    set_time_limit(0);
    try {
        $startWait = (int)($config['start_wait'] ?? DEFAULT_START_WAIT);
        (new Relay($mysql, $server, $relayId, $key, (int)$config['lease'], $startWait))->run();
    } finally {
        @unlink("$dir/r$relayId.sock");
        @unlink($slotFile);
        fclose($slot);
        if (relay_id_of($dir, $connectionId) === $relayId) {
            @unlink($claimFile);
        }
    }
    answer('OK:');
}

// One relay's state. Invariants: $pending holds bytes read from MySQL and not
// yet answered to an "r"; $waiters are local connections of "r"/"s" requests
// that wait for data; $lastRequest is the time of the last request that
// brought the relay's key, $claimed whether one ever did.
final class Relay
{
    private string $pending = '';
    private bool $mysqlOpen = true;
    private bool $quit = false;
    private array $waiters = [];
    private int $lastRequest;
    private bool $claimed = false;

    public function __construct(
        private $mysql,
        private $server,
        private int $relayId,
        private string $key,
        private int $lease,
        private int $startWait
    ) {
        stream_set_chunk_size($this->mysql, 1048576);
        $this->lastRequest = time();
    }

    public function run(): void
    {
        while (!$this->quit) {
            $read = [$this->server];
            if ($this->mysqlOpen && strlen($this->pending) < MAX_PENDING) {
                $read[] = $this->mysql;
            }
            $write = $except = null;
            if (@stream_select($read, $write, $except, 1) === false) {
                break;
            }
            foreach ($read as $stream) {
                if ($stream === $this->mysql) {
                    $this->readMysql();
                } else {
                    $this->accept();
                }
            }
            $this->answerWaiters();
            if (!$this->mysqlOpen && $this->pending === '' && $this->waiters === []) {
                break;  // MySQL closed and the client saw it
            }
            if (time() - $this->lastRequest > ($this->claimed ? $this->lease : $this->startWait)) {
                break;
            }
        }
        foreach ($this->waiters as [$local]) {
            $this->reply($local, 'ER:The relay has ended');
        }
        @fclose($this->mysql);
    }

    // Reads what MySQL has ready, up to one read answer's worth: fewer,
    // larger answers while a result streams.
    private function readMysql(): void
    {
        do {
            $data = @fread($this->mysql, 1048576);
            if ($data === false || ($data === '' && feof($this->mysql))) {
                $this->mysqlOpen = false;
                return;
            }
            $this->pending .= $data;
            $ready = [$this->mysql];
            $write = $except = null;
        } while (strlen($this->pending) < MAX_READ_ANSWER && @stream_select($ready, $write, $except, 0, 0) > 0);
    }

    private function accept(): void
    {
        $local = @stream_socket_accept($this->server, 1);
        if ($local === false) {
            return;
        }
        stream_set_timeout($local, LOCAL_TIMEOUT);
        $head = read_exact($local, 1 + KEY_SIZE + 4);
        if ($head === null) {
            fclose($local);
            return;
        }
        $command = $head[0];
        $key = substr($head, 1, KEY_SIZE);
        $size = unpack('N', substr($head, 1 + KEY_SIZE))[1];
        $payload = $size <= MAX_WRITE ? read_exact($local, $size) : null;
        if ($payload === null) {
            $this->reply($local, 'ER:Invalid relay request');
            return;
        }
        if (!hash_equals($this->key, $key)) {
            $this->reply($local, 'ER:Invalid tunnel key');
            return;
        }
        $this->lastRequest = time();
        $this->claimed = true;
        $this->serve($local, $command, $payload);
    }

    private function serve($local, string $command, string $payload): void
    {
        switch ($command) {
            case 'w':
                $this->reply($local, $this->mysqlOpen && write_all($this->mysql, $payload)
                    ? 'OK:' : 'ER:Lost connection to MySQL server');
                break;
            case 'r':
            case 's':
                $this->waiters[] = [$local, $command, time() + SELECT_WAIT];
                break;
            case 'l':
                $this->reply($local, 'OK:');
                break;
            case 'x':
                $this->reply($local, 'OK:');
                $this->quit = true;
                break;
            case 't':
                $this->reply($local, "OK:{$this->relayId}\n{$this->lease}\n");
                break;
            default:
                $this->reply($local, 'ER:Unknown command');
        }
    }

    private function answerWaiters(): void
    {
        $now = time();
        foreach ($this->waiters as $key => [$local, $command, $deadline]) {
            $ready = $this->pending !== '' || !$this->mysqlOpen;
            if ($command === 'r' && $ready) {
                if ($this->pending === '') {
                    $this->reply($local, 'ER:MySQL closed the connection');
                } else {
                    $this->reply($local, 'OK:' . substr($this->pending, 0, MAX_READ_ANSWER));
                    $this->pending = (string)substr($this->pending, MAX_READ_ANSWER);
                }
            } elseif ($command === 's' && ($ready || $now >= $deadline)) {
                $this->reply($local, $ready ? 'OK:' : 'NO:');
            } else {
                continue;
            }
            unset($this->waiters[$key]);
        }
    }

    private function reply($local, string $body): void
    {
        write_all($local, $body);
        @fclose($local);
    }
}

$config = load_config();
$command = (string)($_GET['a'] ?? '');
match ($command) {
    'c' => start_relay($config),
    't', 'w', 'r', 's', 'l', 'x' => serve_command($config, $command),
    default => fail('Unknown command'),
};

export default ['photo', 'rolls', 'frame', 'retouch', 'batch-export'];

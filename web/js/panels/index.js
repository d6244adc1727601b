export default ['photo', 'frame'];
